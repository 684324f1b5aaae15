// Runs one step: its bytes go to the panel at the line's rate and, at the
// same line times, into the check's own built-in display (the oracle),
// whose replies and screen are what the panel must give.  Replies are
// collected while the bytes still go out (the line is full duplex) and then
// until each has come or awaitBound() after its query has passed, so that a
// late reply fails its own step as late, with its time.
//
// A reply still owed after that is never taken for a later step's: it goes
// into a ledger, and before the next step a marker query is sent whose reply
// cannot be mistaken for what is owed (?V, or E?F where a ?V is owed).  The
// line answers in order, so whatever comes before the marker's reply is the
// owed replies' (each settles its own step, late) or set aside, and the
// replies after it are the next step's.  The marker is awaited for the same
// bound; one that is later still stays in the ledger, ahead of the next
// step's replies.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_STEP_RUNNER_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_STEP_RUNNER_H

#include "sim/display/display.h"
#include "tools/kelvo-check/link.h"
#include "tools/kelvo-check/step_result.h"

#include <chrono>
#include <deque>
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
    // A reply is awaited for its limit and then kLateFactor times as long
    // again (at most kMaxLateWait), so that a late one is named with its time.
    static constexpr int kLateFactor = 3;
    static constexpr Nanos kMaxLateWait = std::chrono::seconds(10);
    static Nanos awaitBound(Nanos limit) { return limit + std::min(kLateFactor * limit, kMaxLateWait); }
    // How many unanswered queries the ledger remembers.
    static constexpr std::size_t kMaxOwed = 64;
    // After a failure: the line counts as quiet after this many frames (at
    // least kMinQuiet), and setting bytes aside ends after kMaxDrain.
    static constexpr int kQuietFrames = 10;
    static constexpr Nanos kMinQuiet = std::chrono::milliseconds(50);
    static constexpr Nanos kMaxDrain = std::chrono::seconds(1);
    // Bounds on what one step keeps of a panel that floods the line: the
    // bytes received that go into its trace (the rest counted), its trace's
    // text, the unexpected items and the reasons it lists.
    static constexpr std::size_t kMaxReplyItems = 256;
    static constexpr std::size_t kMaxKeptBytes = 8192;
    static constexpr std::size_t kMaxTraceLines = 2000;
    static constexpr std::size_t kMaxTraceText = 16 * 1024;
    static constexpr std::size_t kMaxProblems = 32;

    StepRunner(Link& link, const RunClock& clock, const RunSettings& settings);

    // `index`: the step's place in the run, which settled replies name.
    StepResult run(const Step& step, std::size_t index);

    // A signal has asked the check to end.
    bool stopped() const { return stopped_; }
    // A marker query is still unanswered: what the display sends cannot be
    // told apart from what it owes.
    bool lineUnknown() const { return markerOwed(); }
    // The link is gone; why.
    bool lost() const { return lost_; }
    const std::string& lostReason() const { return link_.lostReason(); }
    // The built-in display as the steps so far have left it: what the panel
    // should show.
    const sim::display::Display& expected() const { return oracle_; }

private:
    class Exchange;
    // One entry of the ledger: a reply given up on, or a marker query.
    struct Owed {
        bool marker = false;
        std::size_t step = 0;
        std::size_t reply = 0;
        ReplyCheck check;  // as the step reported it; a marker's query letters
        std::string which; // "reply 1 of 8 (T?P)"
        sim::display::DecodedReply expected;
        uint8_t comparison = 0;
        Nanos queryEnd{0};
    };

    void onReply(const sim::display::DecodedReply& item);
    bool settleOwed(const sim::display::DecodedReply& item);
    void sendMarker(const Step& step, StepResult& result);
    bool markerOwed() const;

    Link& link_;
    const RunClock& clock_;
    const RunSettings settings_;
    sim::display::Display oracle_;
    Nanos lineFreeAt_{0};  // the end of the last byte's frame on the line
    // Replies are decoded across steps: one may begin in a step and end in
    // the next.
    sim::display::ReplyDecoder actualDecoder_;
    Exchange* current_ = nullptr;
    Nanos arrivalAt_{0};
    std::deque<Owed> ledger_;
    bool stopped_ = false;
    bool lost_ = false;
};

}  // namespace kelvo_check

#endif
