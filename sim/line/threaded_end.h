// A far end served by a thread of its own (a socket, a device).  The line
// clock only touches two bounded queues here; the thread does the I/O.
//
// Toward the UART the thread reads from its socket or device only while the
// queue holds less than kToUartBound, so a peer that sends faster than the
// line's rate is held back by TCP flow control or the device's own buffer,
// not by this program's memory; toUart() making room in a full queue wakes
// the thread to read again once half the queue is free (not for every byte).
//
// From the UART the bytes leave at the line's rate, but a peer that never
// reads would still let them pile up: once kFromUartBound bytes wait, more
// are dropped, as on a wire whose far side does not listen, and that is
// reported once for each connection (by the end's thread: nothing that the
// line clock calls here writes to standard error).
//
// While the link is down (refused, device away) the line is a cable to
// nothing: bytes from the UART vanish, nothing arrives, the modem lines are
// low.  During the first connection attempt only, bytes from the UART are
// held for it (see holdUntilConnected()).
//
// close() asks the thread to finish what must not be lost (the bytes the
// UART has sent) by a deadline within the close bound and to end, waits for
// it no longer than that, and is false when the thread said it lost some.
#ifndef ZADEVAZAD_SIM_LINE_THREADED_END_H
#define ZADEVAZAD_SIM_LINE_THREADED_END_H

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "sim/wire/line_end.h"

namespace sim {

class ThreadedEnd : public LineEnd {
public:
    static constexpr std::size_t kToUartBound = 64 * 1024;
    static constexpr std::size_t kFromUartBound = 64 * 1024;
    static constexpr std::size_t kResumeReadingAt = kToUartBound / 2;
    // What of the close bound the thread may spend on its last bytes; the
    // rest is for putting things back after it (a device's settings).
    static constexpr std::chrono::milliseconds kFinishTime = kCloseBound * 3 / 5;

    ~ThreadedEnd() override;
    ThreadedEnd(const ThreadedEnd&) = delete;
    ThreadedEnd& operator=(const ThreadedEnd&) = delete;

    bool connected() const;
    // Nothing on standard error from here on: the owner (a tool with its
    // own messages) hears what happens through the link listener.
    void quiet() { quiet_ = true; }
    // Bytes waiting for the UART, and for the far side (for tests of the bounds).
    std::size_t queuedToUart() const;
    std::size_t queuedFromUart() const;

    void attach(std::function<void()> wake) override;
    void fromUart(uint8_t byte, Nanos now) override;
    std::optional<uint8_t> toUart(Nanos now) override;
    uint8_t modemLines() const override;
    void setLinkListener(LinkListener* listener) override;
    // Finishes the thread's work by kFinishTime and ends it.  A derived end
    // that has more to do after that overrides it and calls it first.
    bool close() override;

protected:
    using Clock = std::chrono::steady_clock;

    // Something for the far side, in line order: a byte, or (for a device)
    // the UART's new settings, with the time they came.
    struct Outgoing {
        bool isSettings = false;
        uint8_t byte = 0;
        LineSettings settings;
        Clock::time_point at;
    };

    // `name` (the setting) prefixes every message on standard error.
    // Throws std::system_error when the end's wake-up cannot be made.
    explicit ThreadedEnd(std::string name);

    const std::string& name() const { return name_; }

    // The thread runs serve() until it returns; stopThread() asks it to
    // return (finishing by a deadline kFinishTime away, unless close() set
    // one already), wakes it and joins it.  A derived end calls stopThread()
    // first thing in its destructor, while its own members still exist.
    void startThread();
    void stopThread();
    virtual void serve() = 0;

    // ---- for the end's own thread ----
    bool stopRequested() const;
    // Once the stop is asked for: by when the last bytes must be out.
    Clock::time_point finishBy() const;
    // Something that must not be lost was (bytes still unsent at finishBy()):
    // said on standard error, and close() gives false.
    void noteLoss(const std::string& what);
    // Readable when something was queued for the far side, room was made
    // toward the UART, or the stop was asked for; drainWake() clears it.
    int wakeFd() const { return wakeFd_; }
    void drainWake();
    // Sleeps until `until`, the stop, or (when `anyWake`) any wake.
    void sleepUntil(Clock::time_point until, bool anyWake);

    // How many bytes the queue toward the UART takes now.  At 0 the thread
    // must not read, and toUart() wakes it once there is room.
    std::size_t roomToUart();
    // Bytes read from the far side, for the UART; wakes the line clock.
    void deliver(const uint8_t* bytes, std::size_t count);
    // Moves what waits for the far side into `into`, as long as that holds
    // fewer than `limit` bytes.
    void takeOutgoing(std::deque<Outgoing>& into, std::size_t limit);
    // Queues new settings behind the bytes before them; settings that
    // nothing has followed yet are replaced.  Dropped while the link is down.
    void queueSettings(const LineSettings& settings);

    // Up: bytes flow, the modem lines are `lines`.  Down: what waited for
    // the far side is dropped, nothing arrives any more.
    void setLink(bool up, uint8_t lines);
    // Before the first connection is made: what the UART sends is held (in
    // the same bound) and goes out once the link is up, or is dropped when
    // the first attempt fails.  So the program's first bytes do not depend
    // on how fast a connection on the same machine is made.
    void holdUntilConnected();
    void setModemLines(uint8_t lines);
    void callWake();
    void signalThread();

    // Says `message` on standard error after the name.
    void say(const std::string& message);
    // Says `message`, and tells the listener `event` with `detail`.
    void report(LinkEvent event, const std::string& detail, const std::string& message);
    // Tells only the listener.  A listener set later hears the latest
    // event that was not kDeviceSet at once.
    void tell(LinkEvent event, const std::string& detail);

private:
    const std::string name_;
    int wakeFd_ = -1;  // eventfd
    std::atomic<bool> quiet_{false};

    // Ends the stop's wait for the thread: it has returned from serve().
    void threadDone();
    // Says once that the far side takes nothing (asked for by fromUart()).
    void reportDrops();

    mutable std::mutex mu_;
    std::condition_variable done_;
    bool threadDone_ = false;
    Clock::time_point finishBy_;
    bool lost_ = false;
    bool dropToReport_ = false;
    std::deque<uint8_t> incoming_;
    std::deque<Outgoing> outgoing_;
    std::size_t outgoingBytes_ = 0;
    enum class Link { kDown, kConnecting, kUp };
    Link link_ = Link::kDown;
    uint8_t modemLines_ = 0;
    bool readerWaiting_ = false;  // the thread stopped reading: the queue was full
    bool reportedDrop_ = false;
    bool stopping_ = false;
    std::function<void()> wake_;

    std::mutex listenerMu_;
    LinkListener* listener_ = nullptr;
    // The link's latest state, told to a listener that comes later.
    std::optional<std::pair<LinkEvent, std::string>> linkState_;

    std::thread io_;
};

}  // namespace sim

#endif
