// Runs one step: its bytes go to the panel at the line's rate and, at the
// same line times, into the check's own built-in display (the oracle),
// whose replies and screen are what the panel must give.  Replies are
// collected while the bytes still go out (the line is full duplex) and then
// until each has come or its limit and a grace period after it have passed,
// so that a late reply is reported with its time rather than left for the
// next step to stumble over; after a failure, whatever more comes is set
// aside until the line is quiet.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_STEP_RUNNER_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_STEP_RUNNER_H

#include "sim/display/display.h"
#include "tools/kelvo-check/link.h"
#include "tools/kelvo-check/step_result.h"

#include <chrono>
#include <string>

namespace kelvo_check {

struct RunSettings {
    Nanos frame{0};       // one byte on the line
    Nanos replyLimit{0};  // for every query reply
    Nanos eraseLimit{0};  // for the answer to EE
    bool pictures = false;
};

class StepRunner {
public:
    // Bytes are handed to the link in batches at most this far apart, and
    // never ahead of the line's rate.
    static constexpr Nanos kPaceTick = std::chrono::milliseconds(10);
    // What a peer or device may leave untaken before the check waits for it,
    // and how long it may take nothing before the step gives up.
    static constexpr std::size_t kMaxBacklog = 4096;
    static constexpr Nanos kMinStallLimit = std::chrono::seconds(2);
    // After a limit has passed, how long a late reply is still awaited (the
    // limit itself, at most this).
    static constexpr Nanos kMaxGrace = std::chrono::seconds(2);
    // After a failure: the line counts as quiet after this many frames (at
    // least kMinQuiet), and setting bytes aside ends after kMaxDrain.
    static constexpr int kQuietFrames = 10;
    static constexpr Nanos kMinQuiet = std::chrono::milliseconds(50);
    static constexpr Nanos kMaxDrain = std::chrono::seconds(1);
    // Bounds on what one step keeps of a panel that floods the line.
    static constexpr std::size_t kMaxReplyItems = 256;
    static constexpr std::size_t kMaxTraceLines = 2000;

    StepRunner(Link& link, const RunClock& clock, const RunSettings& settings);

    StepResult run(const Step& step);

    // A signal has asked the check to end.
    bool stopped() const { return stopped_; }
    // The link is gone; why.
    bool lost() const { return lost_; }
    const std::string& lostReason() const { return link_.lostReason(); }
    // The built-in display as the steps so far have left it: what the panel
    // should show.
    const sim::display::Display& expected() const { return oracle_; }

private:
    class Exchange;

    Link& link_;
    const RunClock& clock_;
    const RunSettings settings_;
    sim::display::Display oracle_;
    Nanos lineFreeAt_{0};  // the end of the last byte's frame on the line
    bool stopped_ = false;
    bool lost_ = false;
};

}  // namespace kelvo_check

#endif
