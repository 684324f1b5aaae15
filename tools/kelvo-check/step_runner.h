// Runs one step over the link: its bytes go to the panel at the line's rate
// (a line pacer) and, at the same line times, into the check's own built-in
// display (the oracle), whose replies and screen are what the panel must
// give.  Replies are collected while the bytes still go out (the line is
// full duplex) and then until each has come or awaitBound() after its query
// has passed, so that a late reply fails its own step as late, with its
// time; then they are judged (reply_judging.h) and the step's line kept for
// the reports (step_capture.h).
//
// A reply still owed after that is never taken for a later step's: it goes
// into the reply ledger (reply_ledger.h), and before the next step a marker
// query is sent.  The marker is awaited for the same bound; one that is
// later still stays in the ledger, ahead of the next step's replies.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_STEP_RUNNER_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_STEP_RUNNER_H

#include "sim/display/display.h"
#include "tools/kelvo-check/keep_limits.h"
#include "tools/kelvo-check/line_pacer.h"
#include "tools/kelvo-check/link.h"
#include "tools/kelvo-check/reply_judging.h"
#include "tools/kelvo-check/reply_ledger.h"
#include "tools/kelvo-check/step_result.h"

#include <chrono>
#include <string>

namespace kelvo_check {

struct RunSettings {
    Nanos frame{0};       // one byte on the line
    Nanos replyLimit{0};  // for every query reply
    Nanos eraseLimit{0};  // for the answer to EE
    KeepLimits keep;
};

class StepRunner {
public:
    // Bytes are handed to the link in batches at most this far apart, each
    // up to this far before its frame begins and never after, so that no far
    // end gets a query later than the line would have brought it (its
    // latency counts from the query's end on every link); the line's rate
    // is kept, and a check held up for longer than a tick leaves the line
    // idle as long.
    static constexpr Nanos kPaceTick = std::chrono::milliseconds(10);
    // What a peer or device may leave untaken before the check waits for it,
    // and how long it may take nothing before the step gives up.
    static constexpr std::size_t kMaxBacklog = 4096;
    static constexpr Nanos kMinStallLimit = std::chrono::seconds(2);
    // A reply is awaited for its limit and then kLateFactor times as long
    // again (at most kMaxLateWait), so that a late one is named with its time.
    static constexpr int kLateFactor = 3;
    static constexpr Nanos kMaxLateWait = std::chrono::seconds(10);
    static Nanos awaitBound(Nanos limit) { return limit + std::min(kLateFactor * limit, kMaxLateWait); }
    // After a failure: the line counts as quiet after this many frames (at
    // least kMinQuiet), and setting bytes aside ends after kMaxDrain.
    static constexpr int kQuietFrames = 10;
    static constexpr Nanos kMinQuiet = std::chrono::milliseconds(50);
    static constexpr Nanos kMaxDrain = std::chrono::seconds(1);

    StepRunner(Link& link, const RunClock& clock, const RunSettings& settings);

    // `index`: the step's place in the run, which settled replies name.
    StepResult run(const Step& step, std::size_t index);

    // The stop descriptor ended a wait: a signal, or an abort of the run.
    bool stopped() const { return stopped_; }
    // A marker query is still unanswered: what the display sends cannot be
    // told apart from what it owes.
    bool lineUnknown() const { return ledger_.markerOwed(); }
    // The link is gone; why.
    bool lost() const { return lost_; }
    // The panel has sent something since the start, whatever it was.
    bool heardAnything() const { return heard_; }
    const std::string& lostReason() const { return link_.lostReason(); }
    // The built-in display as the steps so far have left it: what the panel
    // should show.
    const sim::display::Display& expected() const { return oracle_; }

private:
    class Exchange;

    void onReply(const sim::display::DecodedReply& item);
    ReplyLimits limits() const { return {settings_.replyLimit, settings_.eraseLimit, settings_.frame}; }
    void sendMarker(const Step& step, StepResult& result);

    Link& link_;
    const RunClock& clock_;
    const RunSettings settings_;
    sim::display::Display oracle_;
    sim::LinePacer pacer_;
    // Replies are decoded across steps: one may begin in a step and end in
    // the next.
    sim::display::ReplyDecoder actualDecoder_;
    Exchange* current_ = nullptr;
    Nanos arrivalAt_{0};
    ReplyLedger ledger_;
    bool stopped_ = false;
    bool lost_ = false;
    bool heard_ = false;
};

}  // namespace kelvo_check

#endif
