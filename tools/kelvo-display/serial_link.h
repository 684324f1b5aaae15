// The display's line on a serial device (a port, a USB adapter, a pty),
// held as the console's own far end holds one (sim/line/device_port.h):
// opened without becoming the controlling terminal, locked against other
// programs, raw, at the speed and frame asked for, its own settings put
// back when it is let go.
//
// A device that goes away (an adapter pulled out, a pty closed) is said
// once; the path is tried again every kReconnectInterval, and the device
// that opens there is a new line.  A device missing at the start is waited
// for in the same way.
//
// Replies leave at the line's pace: the device's own output buffer takes
// what it can, and the rest waits in the loop, which reads nothing more
// while about a second of the line's time is owed (the device then keeps
// what arrives in its own buffer).
#ifndef ZADEVAZAD_TOOLS_KELVO_DISPLAY_SERIAL_LINK_H
#define ZADEVAZAD_TOOLS_KELVO_DISPLAY_SERIAL_LINK_H

#include "sim/line/device_port.h"
#include "sim/wire/line_end.h"
#include "tools/kelvo-display/link.h"

#include <string>

namespace kelvo_display {

class SerialLink : public Link {
public:
    static constexpr std::chrono::milliseconds kReconnectInterval{500};
    // How long of the line's time replies may be owed before reading stops,
    // and the least number of bytes that is (a reply or two at any speed).
    static constexpr std::chrono::seconds kOwedReplyTime{1};
    static constexpr std::size_t kMinOwedReplyBytes = 64;
    // What the end gives the device's output buffer to drain, within the
    // end's own second, before the rest is dropped and the device's own
    // settings go back on.
    static constexpr std::chrono::milliseconds kDrainBound{200};

    // Nothing is opened yet.
    SerialLink(std::string path, const sim::LineSettings& settings);

    enum class Opening { kOpen, kAway, kBusy, kRefused };
    // Opens the device (kOpen) when it is there (kAway: not yet); kBusy when
    // another program holds it, kRefused when the path is no terminal
    // device or cannot be opened.  *problem says why, naming the path.
    Opening open(std::string* problem);

    void start(LinkEvents& events) override;
    std::string state() const override;
    std::string place() const override;
    sim::LineSettings lineSettings() const override;
    const char* logLabel() const override { return "tty"; }
    bool up() const override { return port_.fd() >= 0; }
    int watch(pollfd* fds, bool takeBytes, bool haveReplies) override;
    void handle(const pollfd* fds, std::string& replies, LinkEvents& events) override;
    void send(std::string& replies, LinkEvents& events) override;
    Clock::time_point nextCheck() const override;
    std::size_t owedReplyBound() const override;
    std::size_t queuedReplyBytes() const override;
    void finish(Clock::time_point until) override;

private:
    void read(bool hungUp, LinkEvents& events);
    void lose(const std::string& why, LinkEvents& events);
    void tryAgain(LinkEvents& events);
    void setUp();

    const std::string path_;
    const sim::LineSettings settings_;
    sim::DevicePort port_;
    std::string running_;  // the settings the device took, as said
    Clock::time_point nextTry_ = Clock::time_point::max();
    std::string lastProblem_;  // what kept the device away when it was last tried
    bool wasUp_ = false;
};

}  // namespace kelvo_display

#endif
