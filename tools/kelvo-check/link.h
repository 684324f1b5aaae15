// The line to the panel under check, whatever is at its far end: the
// built-in display, a TCP peer or a serial device.  The check paces what it
// hands over at the line's rate itself; a link carries it on and collects
// what comes back, each byte with the time it had come whole on the line.
// Every wait of a link also ends when the stop descriptor (the signal pipe,
// which an abort of the run makes readable too) becomes readable.
//
// Times are the line's own on every link, so that the same panel gives the
// same latencies on each: the built-in display's line is simulated; a
// serial device's kernel sends at the line's rate what the check hands it
// a little ahead (step_runner.h), so the check's reckoning is the kernel's,
// and a byte read has come whole; where nothing paces the bytes (a pty, a
// TCP peer, a remote port) a byte read is taken to have come a frame after
// the one before it at the earliest (LineArrivals), and the judging of
// replies adds that a reply cannot have come before its own bytes' line
// time after its query (reply_judging.h).
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_LINK_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_LINK_H

#include "sim/wire/line_end.h"
#include "tools/kelvo-check/line_pacer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo_check {

using sim::Nanos;

// The check's own time: since the run began, on the steady clock.
class RunClock {
public:
    Nanos now() const { return std::chrono::steady_clock::now() - start_; }
    std::chrono::steady_clock::time_point at(Nanos t) const {
        return start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(t);
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

struct Arrival {
    uint8_t byte;
    Nanos at;
};

enum class LinkState : uint8_t {
    kOpen,     // waited as asked
    kStopped,  // a signal asked the check to end
    kLost,     // the connection or the device is gone; lostReason() says how
};

class Link {
public:
    virtual ~Link() = default;

    // Takes `bytes` for the line; byte i leaves the wire at
    // firstEnd + i * frame (the built-in display is fed at those times).
    // What a peer or device does not take at once is kept and passed on
    // while the link waits.
    virtual void put(std::string_view bytes, Nanos firstEnd, Nanos frame) = 0;
    // Bytes taken by put() and not passed on yet.
    virtual std::size_t backlog() const { return 0; }

    // What comes back is taken no faster than one byte per `frame` (with a
    // burst of what a read takes), so that a display that floods the line
    // fills its own side rather than the check's memory.
    virtual void paceReceiving(Nanos /*frame*/) {}

    // Waits until `until`, until something has arrived or until the stop;
    // appends what arrived.
    virtual LinkState wait(Nanos until, std::vector<Arrival>& arrived) = 0;

    // Once wait() has said kLost: how.
    const std::string& lostReason() const { return lostReason_; }

    // On the way out: the device's own settings back; bounded.
    virtual void close() {}

protected:
    std::string lostReason_;
};

// When the bytes that a link takes in faster than the line carries them had
// come whole on the line: each one a frame after the one before at the
// earliest, and never before it was read.
class LineArrivals {
public:
    void setFrame(Nanos frame) { frame_ = frame; }
    Nanos next(Nanos readAt) {
        last_ = std::max(readAt, last_ + frame_);
        return last_;
    }

private:
    Nanos frame_{0};
    Nanos last_{Nanos::min() / 2};
};

// How a link takes in what a display sends: at the line's rate, with a
// burst of kReceiveBurst bytes (one read's worth) where the check looked
// late, the rest left in the kernel or the far end's bounded queue.
inline constexpr std::size_t kReceiveBurst = 4096;
inline void paceReceivingAt(sim::LinePacer& pacer, Nanos frame) {
    pacer.setRate(frame, int64_t(kReceiveBurst) * frame);
}

// Ends at `until` or when `stopFd` becomes readable (true then); never
// spins.
bool sleepUntilStop(const RunClock& clock, Nanos until, int stopFd);

}  // namespace kelvo_check

#endif
