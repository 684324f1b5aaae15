#include "tools/kelvo-check/step_runner.h"

#include "tools/kelvo-check/command_text.h"
#include "tools/kelvo-check/result_text.h"
#include "tools/kelvo-check/step_capture.h"

#include <algorithm>

namespace kelvo_check {

using sim::display::DecodedReply;

// One step's exchange with the panel, or a marker query's after it: what
// goes out, what is expected and what comes.
class StepRunner::Exchange {
public:
    Exchange(StepRunner& runner, const Step& step, StepResult& result, bool marker = false)
        : r_(runner),
          step_(step),
          result_(result),
          marker_(marker),
          previous_(runner.current_),
          capture_(result, runner.settings_.keep, marker),
          expectedDecoder_([this](const DecodedReply& item) { expected_.push_back({item, currentEnd_}); }) {
        r_.current_ = this;
    }
    ~Exchange() { r_.current_ = previous_; }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // False when the step ended early (stop, lost link, a stalled peer).
    bool send();
    bool awaitReplies();
    bool awaitMarker();
    void judge(std::size_t index);
    void setAsideLateBytes();
    void finish();

    // A reply of the panel's that no earlier step is owed.
    void onActual(const DecodedReply& item);
    // An item that belongs to no query of this step: it came before the
    // marker that ends what earlier steps are owed.
    void setAside(const DecodedReply& item) { setAsideBytes_ += std::max<std::size_t>(item.length, 1); }
    StepResult& result() { return result_; }

private:
    void handOver(std::size_t from, std::size_t count, Nanos horizon);
    bool waitLink(Nanos until);
    void problem(std::string text) {
        if (result_.problems.size() < r_.settings_.keep.problems) result_.problems.push_back(std::move(text));
        else ++result_.problemsNotShown;
    }

    StepRunner& r_;
    const Step& step_;
    StepResult& result_;
    const bool marker_;
    Exchange* const previous_;
    StepCapture capture_;
    sim::display::ReplyDecoder expectedDecoder_;
    std::vector<ExpectedReply> expected_;
    std::vector<ReceivedReply> actual_;
    std::size_t actualDropped_ = 0;
    std::size_t setAsideBytes_ = 0;
    bool lastWasStray_ = false;
    Nanos currentEnd_{0};
    Nanos lastArrival_{0};
};

bool StepRunner::Exchange::send() {
    const std::string& bytes = step_.bytes;
    const Nanos stallLimit = std::max(kMinStallLimit, r_.settings_.replyLimit);
    sim::LinePacer& pacer = r_.pacer_;
    Nanos now = r_.clock_.now();
    Nanos lastProgress = now;
    pacer.idleUntil(now);  // a line that has been idle starts now
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const Nanos horizon = now + kPaceTick;
        if (r_.link_.backlog() < kMaxBacklog) {
            if (const std::size_t due = pacer.canStart(horizon, bytes.size() - sent); due > 0) {
                handOver(sent, due, horizon);
                sent += due;
                lastProgress = now;
            }
        } else if (now - lastProgress > stallLimit) {
            problem("the display took no bytes for " + wholeMs(now - lastProgress) + " ms; " +
                    std::to_string(bytes.size() - sent) + " of the step's bytes were not sent");
            return false;
        }
        // The next batch a tick from now, or once the line's queue is down to
        // a tick when it is longer.
        Nanos next = now;
        if (sent < bytes.size()) next = std::max(now + kPaceTick, pacer.freeAt(horizon) - kPaceTick);
        if (!waitLink(next)) return false;
        now = r_.clock_.now();
    }
    return true;
}

// Bytes [from, from + count) of the step go to the link now, to begin on the
// line no sooner than `horizon` allows, and into the oracle and the trace at
// the times their frames end.
void StepRunner::Exchange::handOver(std::size_t from, std::size_t count, Nanos horizon) {
    const Nanos frame = r_.settings_.frame;
    const Nanos firstEnd = r_.pacer_.take(horizon, count);
    r_.link_.put(std::string_view(step_.bytes).substr(from, count), firstEnd, frame);
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t byte = uint8_t(step_.bytes[from + i]);
        currentEnd_ = firstEnd + int64_t(i) * frame;
        r_.oracle_.feed(byte, currentEnd_);
        while (const auto reply = r_.oracle_.takeReply(Nanos::max())) expectedDecoder_.feed(*reply);
        capture_.sent(byte, currentEnd_);
    }
    result_.bytesSent += count;
}

bool StepRunner::Exchange::waitLink(Nanos until) {
    std::vector<Arrival> arrivals;
    const LinkState state = r_.link_.wait(until, arrivals);
    if (!arrivals.empty()) r_.heard_ = true;
    for (const Arrival& a : arrivals) {
        r_.arrivalAt_ = a.at;
        lastArrival_ = a.at;
        capture_.received(a.byte, a.at);
        r_.actualDecoder_.feed(a.byte);
    }
    if (state == LinkState::kStopped) r_.stopped_ = true;
    if (state == LinkState::kLost) {
        r_.lost_ = true;
        problem(r_.link_.lostReason());
    }
    return state == LinkState::kOpen;
}

void StepRunner::Exchange::onActual(const DecodedReply& item) {
    if (marker_) {
        setAside(item);
        return;
    }
    // A run of stray bytes is one item.
    const bool stray = item.kind == DecodedReply::Kind::Stray;
    if (stray && lastWasStray_ && !actual_.empty()) {
        if (actual_.back().item.text.size() < r_.settings_.keep.itemBytes) actual_.back().item.text += char(item.byte);
        actual_.back().at = r_.arrivalAt_;
        return;
    }
    lastWasStray_ = stray;
    if (actual_.size() >= r_.settings_.keep.replyItems) {
        ++actualDropped_;
        return;
    }
    actual_.push_back({item, r_.arrivalAt_});
    DecodedReply& kept = actual_.back().item;
    if (stray) kept.text.assign(1, char(item.byte));
    // Of bytes that are no reply, their start says enough (the reason says
    // how long they ran).
    if (kept.kind == DecodedReply::Kind::Malformed && kept.text.size() > r_.settings_.keep.itemBytes)
        kept.text.resize(r_.settings_.keep.itemBytes);
}

// Each reply is awaited in turn until awaitBound() after its query has
// passed (replies come in the order of their queries).
bool StepRunner::Exchange::awaitReplies() {
    const ReplyLimits limits = r_.limits();
    for (;;) {
        const std::size_t next = actual_.size();
        if (next >= expected_.size()) return true;
        const ExpectedReply& e = expected_[next];
        const Nanos giveUp = e.queryEnd + awaitBound(limitFor(e.item, limits));
        if (r_.clock_.now() >= giveUp) return true;
        if (!waitLink(giveUp)) return false;
    }
}

// The marker's reply, for as long as a reply is awaited.
bool StepRunner::Exchange::awaitMarker() {
    const Nanos limit = expected_.empty() ? r_.settings_.replyLimit : limitFor(expected_.front().item, r_.limits());
    const Nanos bound = awaitBound(limit);
    const Nanos giveUp = r_.pacer_.freeAt(r_.clock_.now()) + bound;
    while (r_.ledger_.markerOwed()) {
        if (r_.clock_.now() >= giveUp) {
            problem("the line is in no known state yet: the marker query " + sim::display::quoteBytes(step_.bytes) +
                    " sent after the step had no answer in " + wholeMs(bound) +
                    " ms; the next step's replies are awaited after it");
            return true;
        }
        if (!waitLink(giveUp)) return false;
    }
    return true;
}

void StepRunner::Exchange::judge(std::size_t index) {
    const ReplyLimits limits = r_.limits();
    StepJudgement j = judgeReplies(expected_, actual_, index, step_.eepromFreeKnown, limits, r_.clock_.now());
    for (OwedReply& owed : j.owed) r_.ledger_.owe(std::move(owed));
    result_.eraseWaited += j.eraseWaited;
    for (std::string& p : j.problems) problem(std::move(p));
    result_.replies = std::move(j.replies);
    if (actualDropped_ > 0) problem(std::to_string(actualDropped_) + " more unexpected items not shown");
    if (setAsideBytes_ > 0)
        problem(std::to_string(setAsideBytes_) + " bytes came that answer no query of this step and were set aside");
    setAsideBytes_ = 0;
}

// What comes after a failed step belongs to it, not to the next one.
void StepRunner::Exchange::setAsideLateBytes() {
    // With a frame of 1 ms ten frames are only 10 ms, so the 50 ms minimum holds; with 10 ms
    // frames it is 100 ms.
    const Nanos quiet = std::max(kMinQuiet, kQuietFrames * r_.settings_.frame);
    const Nanos start = r_.clock_.now();
    const Nanos end = start + kMaxDrain;
    const std::size_t before = result_.bytesReceived;
    for (;;) {
        const Nanos now = r_.clock_.now();
        // Each arrival restarts the quiet period, but `end` bounds the whole wait at one second.
        // The bytes still reach the trace; compare() has already run, so they are only counted as
        // a problem.
        const Nanos quietAt = std::max(lastArrival_, start) + quiet;
        if (now >= end || now >= quietAt) break;
        if (!waitLink(std::min(end, quietAt))) break;
    }
    if (result_.bytesReceived > before)
        problem(std::to_string(result_.bytesReceived - before) + " more bytes came after the step and were set aside");
}

void StepRunner::Exchange::finish() {
    capture_.finish();
    if (marker_ && setAsideBytes_ > 0)
        problem(std::to_string(setAsideBytes_) + " bytes came before the marker's answer and were set aside");
}

void StepRunner::onReply(const DecodedReply& item) {
    if (!current_) return;
    const ReplyLedger::Taken taken = ledger_.take(item, arrivalAt_);
    switch (taken.kind) {
    case ReplyLedger::Taken::Kind::kNotOwed: current_->onActual(item); break;
    case ReplyLedger::Taken::Kind::kMarkerAnswered: break;
    case ReplyLedger::Taken::Kind::kSetAside: current_->setAside(item); break;
    case ReplyLedger::Taken::Kind::kSettled: current_->result().settled.push_back(taken.settled); break;
    }
}

void StepRunner::sendMarker(const Step& step, StepResult& result) {
    const bool versionOwed = ledger_.versionOwed();
    Step marker = step;
    marker.bytes = versionOwed ? command(CMD_QUERY_EEFREE) : command(CMD_QUERY_VERSION);
    // An earlier marker still unanswered: the line has not answered for
    // that long already, and waiting again would only slow the verdict on a
    // dead panel; the new marker still ends what this step is owed.
    const bool waitForIt = !ledger_.markerOwed();
    ledger_.addMarker(versionOwed ? "E?F" : "?V");
    Exchange exchange(*this, marker, result, true);
    if (exchange.send() && waitForIt) exchange.awaitMarker();
    exchange.finish();
}

StepRunner::StepRunner(Link& link, const RunClock& clock, const RunSettings& settings)
    : link_(link),
      clock_(clock),
      settings_(settings),
      pacer_(settings.frame, kPaceTick),
      actualDecoder_([this](const DecodedReply& item) { onReply(item); }) {
    link_.paceReceiving(settings_.frame);
}

StepResult StepRunner::run(const Step& step, std::size_t index) {
    StepResult result;
    result.start = clock_.now();
    {
        Exchange exchange(*this, step, result);
        const bool whole = exchange.send() && exchange.awaitReplies();
        if (!stopped_) {
            exchange.judge(index);
            const bool failed = !whole || !result.problems.empty();
            if (failed && !lost_) exchange.setAsideLateBytes();
        }
        exchange.finish();
    }
    // Something is still owed: the line is brought back to a known state
    // before the next step.  A panel that has sent nothing at all is not
    // waited for again: the check gives it up.
    if (!stopped_ && !lost_ && heard_ && !ledger_.empty() && !ledger_.endsWithMarker()) sendMarker(step, result);
    if (actualDecoder_.inFrame() && ledger_.empty()) result.problems.push_back("a reply began and did not end");
    // What this step's own late replies turned out to be.
    std::vector<SettledReply> others;
    for (SettledReply& s : result.settled) {
        if (s.step == index) result.settle(s.reply, s.check);
        else others.push_back(std::move(s));
    }
    result.settled = std::move(others);
    if (result.bytesNotKept > 0) {
        const std::string note = groupedNumber(result.bytesNotKept) + " more bytes not kept";
        result.trace.push_back("... " + note);
        result.problems.push_back("the display sent " + groupedNumber(result.bytesReceived) + " bytes during the step; " +
                                  note);
    }
    if (result.problemsNotShown > 0)
        result.problems.push_back(std::to_string(result.problemsNotShown) + " more reasons not shown");
    result.status = stopped_                   ? StepStatus::kInterrupted
                    : result.problems.empty() ? StepStatus::kPassed
                                              : StepStatus::kFailed;
    result.updateReason();
    result.duration = clock_.now() - result.start;
    return result;
}

}  // namespace kelvo_check
