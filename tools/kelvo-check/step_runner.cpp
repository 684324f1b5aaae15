#include "tools/kelvo-check/step_runner.h"

#include "sim/display/png_writer.h"
#include "sim/line/line_trace.h"
#include "tools/kelvo-check/command_text.h"
#include "tools/kelvo-check/reply_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kelvo_check {
namespace {

using sim::display::DecodedReply;

constexpr std::string_view kTracePort = "KELVO";
// The expected picture as people see the panel: three times larger, in the
// panel's colours.
constexpr sim::display::PictureStyle kPictureStyle{3, sim::display::PictureColours::Lcd};

std::string encodePicture(const sim::display::Display& display) {
    sim::display::Framebuffer picture = display.framebuffer();
    sim::display::overlayCursor(picture, display.cursor(), true);
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* memory = open_memstream(&data, &size);
    if (!memory) return {};
    const bool ok = sim::display::writePng(picture, memory, kPictureStyle);
    std::fclose(memory);
    std::string png = ok ? std::string(data, size) : std::string();
    std::free(data);
    return png;
}

std::string ms(Nanos t) { return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t).count()); }


// The verdict on one reply; `actual` is null when none came.
void judge(ReplyCheck& check, const std::string& which, const DecodedReply& expected, Comparison how,
           const DecodedReply* actual, Nanos latency) {
    check.came = actual != nullptr;
    check.latency = latency;
    check.reason = Reason::kNone;
    check.problem.clear();
    if (!actual) {
        check.reason = Reason::kMissing;
        check.problem = which + ": missing: nothing came (waited " + ms(latency) + " ms; the limit is " +
                        ms(check.limit) + " ms); expected " + check.expected;
        return;
    }
    check.actual = describeReply(*actual);
    check.actualBytes = replyBytes(*actual);
    const std::string when = ms(latency) + " ms after the query";
    if (std::string why = replyProblem(expected, *actual, how); !why.empty()) {
        const bool noReply = actual->kind == DecodedReply::Kind::Malformed || actual->kind == DecodedReply::Kind::Stray;
        check.reason = noReply ? Reason::kMalformed : Reason::kWrong;
        check.problem = which + ": " + reasonWord(check.reason) + ": " + why + ", " + when;
    } else if (latency > check.limit) {
        check.reason = Reason::kLate;
        check.problem = which + ": late: " + check.actual + " came " + when + ", later than the limit of " +
                        ms(check.limit) + " ms";
    }
}

}  // namespace

// The state of one step's exchange with the panel, or of a marker query
// after it.
class StepRunner::Exchange {
public:
    Exchange(StepRunner& runner, const Step& step, StepResult& result, bool marker = false)
        : r_(runner),
          step_(step),
          result_(result),
          marker_(marker),
          previous_(runner.current_),
          tracer_([this](const sim::TraceRecord& record) { onTraceRecord(record); }),
          expectedDecoder_([this](const DecodedReply& item) { onExpected(item); }) {
        r_.current_ = this;
    }
    ~Exchange() { r_.current_ = previous_; }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // False when the step ended early (stop, lost link, a stalled peer).
    bool send();
    bool awaitReplies();
    bool awaitMarker();
    void compare(std::size_t index);
    void setAsideLateBytes();
    void finish();

    void onActual(const DecodedReply& item);
    // An item that belongs to no query of this step: it came before the
    // marker that ends what earlier steps are owed.
    void setAside(const DecodedReply& item) { setAsideBytes_ += std::max<std::size_t>(item.length, 1); }
    StepResult& result() { return result_; }

private:
    struct Expected {
        DecodedReply item;
        Nanos queryEnd;
    };
    struct Actual {
        DecodedReply item;
        Nanos at;
    };

    void handOver(std::size_t from, std::size_t count);
    bool waitLink(Nanos until);
    void onArrivals(const std::vector<Arrival>& arrivals);
    void onExpected(const DecodedReply& item) { expected_.push_back({item, currentEnd_}); }
    void onTraceRecord(const sim::TraceRecord& record);
    Nanos limitFor(const DecodedReply& item) const {
        const bool erase = item.kind == DecodedReply::Kind::Ack || item.kind == DecodedReply::Kind::Nak;
        return erase ? r_.settings_.eraseLimit : r_.settings_.replyLimit;
    }
    void problem(std::string text) {
        if (result_.problems.size() < kMaxProblems) result_.problems.push_back(std::move(text));
        else ++result_.problemsNotShown;
    }

    StepRunner& r_;
    const Step& step_;
    StepResult& result_;
    const bool marker_;
    Exchange* const previous_;
    sim::LineTracer tracer_;
    sim::display::ReplyDecoder expectedDecoder_;
    std::vector<Expected> expected_;
    std::vector<Actual> actual_;
    std::size_t actualDropped_ = 0;
    std::size_t setAsideBytes_ = 0;
    bool lastWasStray_ = false;
    Nanos currentEnd_{0};
    Nanos lastArrival_{0};
    std::size_t traceOmitted_ = 0;
    std::size_t traceText_ = 0;
};

bool StepRunner::Exchange::send() {
    const std::string& bytes = step_.bytes;
    const Nanos frame = r_.settings_.frame;
    const Nanos stallLimit = std::max(kMinStallLimit, r_.settings_.replyLimit);
    Nanos now = r_.clock_.now();
    Nanos lastProgress = now;
    // A line that has been idle starts now.
    r_.lineFreeAt_ = std::max(r_.lineFreeAt_, now);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // A check that was held up makes up for at most one tick, rather than
        // for all the lost time faster than the line.
        r_.lineFreeAt_ = std::max(r_.lineFreeAt_, now - kPaceTick);
        if (r_.link_.backlog() < kMaxBacklog) {
            std::size_t due = 0;
            while (sent + due < bytes.size() && r_.lineFreeAt_ + int64_t(due) * frame <= now) ++due;
            if (due > 0) {
                handOver(sent, due);
                sent += due;
                lastProgress = now;
            }
        } else if (now - lastProgress > stallLimit) {
            problem("the display took no bytes for " + ms(now - lastProgress) + " ms; " +
                    std::to_string(bytes.size() - sent) + " of the step's bytes were not sent");
            return false;
        }
        // The next batch a tick from now, or as soon as the last byte's frame
        // begins when that is sooner.
        Nanos next = now;
        if (sent < bytes.size()) {
            const Nanos lastStart = r_.lineFreeAt_ + int64_t(bytes.size() - sent - 1) * frame;
            next = std::max(r_.lineFreeAt_, std::min(now + kPaceTick, lastStart));
        }
        if (!waitLink(next)) return false;
        now = r_.clock_.now();
    }
    return true;
}

// Bytes [from, from + count) of the step go on the line now, and into the
// oracle and the trace at the times their frames end.
void StepRunner::Exchange::handOver(std::size_t from, std::size_t count) {
    const Nanos frame = r_.settings_.frame;
    const Nanos firstEnd = r_.lineFreeAt_ + frame;
    r_.link_.put(std::string_view(step_.bytes).substr(from, count), firstEnd, frame);
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t byte = uint8_t(step_.bytes[from + i]);
        currentEnd_ = firstEnd + int64_t(i) * frame;
        r_.oracle_.feed(byte, currentEnd_);
        while (const auto reply = r_.oracle_.takeReply(Nanos::max())) expectedDecoder_.feed(*reply);
        tracer_.toDisplay(byte, currentEnd_);
    }
    r_.lineFreeAt_ += int64_t(count) * frame;
    result_.bytesSent += count;
}

bool StepRunner::Exchange::waitLink(Nanos until) {
    std::vector<Arrival> arrivals;
    const LinkState state = r_.link_.wait(until, arrivals);
    onArrivals(arrivals);
    if (state == LinkState::kStopped) r_.stopped_ = true;
    if (state == LinkState::kLost) {
        r_.lost_ = true;
        problem(r_.link_.lostReason());
    }
    return state == LinkState::kOpen;
}

void StepRunner::Exchange::onArrivals(const std::vector<Arrival>& arrivals) {
    for (const Arrival& a : arrivals) {
        r_.arrivalAt_ = a.at;
        lastArrival_ = a.at;
        ++result_.bytesReceived;
        r_.actualDecoder_.feed(a.byte);
        if (result_.bytesReceived <= kMaxKeptBytes) tracer_.fromDisplay(a.byte, a.at);
        else ++result_.bytesNotKept;
    }
}

void StepRunner::Exchange::onActual(const DecodedReply& item) {
    if (marker_) {
        setAside(item);
        return;
    }
    const bool stray = item.kind == DecodedReply::Kind::Stray;
    if (stray && lastWasStray_ && !actual_.empty()) {
        if (actual_.back().item.text.size() < sim::display::ReplyDecoder::kMaxReplyBytes)
            actual_.back().item.text += char(item.byte);
        actual_.back().at = r_.arrivalAt_;
        return;
    }
    lastWasStray_ = stray;
    if (actual_.size() >= kMaxReplyItems) {
        ++actualDropped_;
        return;
    }
    actual_.push_back({item, r_.arrivalAt_});
    if (stray) actual_.back().item.text.assign(1, char(item.byte));
}

void StepRunner::Exchange::onTraceRecord(const sim::TraceRecord& record) {
    if (record.direction == sim::TraceDirection::kSettings) return;
    if (result_.trace.size() >= kMaxTraceLines || traceText_ >= kMaxTraceText) {
        ++traceOmitted_;
        return;
    }
    if (record.direction == sim::TraceDirection::kToDisplay && !marker_) result_.commands.push_back(record.meaning);
    // A record may take several lines; each is a line of the trace.
    const std::string text = sim::formatTraceRecord(kTracePort, record);
    traceText_ += text.size();
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        result_.trace.push_back(text.substr(from, end - from));
        from = end + 1;
    }
}

// Each reply is awaited in turn until awaitBound() after its query has
// passed (replies come in the order of their queries).
bool StepRunner::Exchange::awaitReplies() {
    for (;;) {
        const std::size_t next = actual_.size();
        if (next >= expected_.size()) return true;
        const Expected& e = expected_[next];
        const Nanos giveUp = e.queryEnd + awaitBound(limitFor(e.item));
        if (r_.clock_.now() >= giveUp) return true;
        if (!waitLink(giveUp)) return false;
    }
}

// The marker's reply, for as long as a reply is awaited.
bool StepRunner::Exchange::awaitMarker() {
    const Nanos giveUp = r_.lineFreeAt_ + awaitBound(r_.settings_.replyLimit);
    while (r_.markerOwed()) {
        if (r_.clock_.now() >= giveUp) {
            problem("the line is in no known state yet: the marker query " +
                    sim::display::quoteBytes(step_.bytes) + " sent after the step had no answer in " +
                    ms(awaitBound(r_.settings_.replyLimit)) + " ms; the next step's replies are awaited after it");
            return true;
        }
        if (!waitLink(giveUp)) return false;
    }
    return true;
}

void StepRunner::Exchange::compare(std::size_t index) {
    for (std::size_t i = 0; i < expected_.size(); ++i) {
        const Expected& e = expected_[i];
        ReplyCheck check;
        const bool erase = e.item.kind == DecodedReply::Kind::Ack || e.item.kind == DecodedReply::Kind::Nak;
        check.query = erase ? "EE" : e.item.query ? std::string(e.item.query->letters) : "?";
        const Comparison how = comparisonFor(e.item, step_.eepromFreeKnown);
        check.expected = describeExpected(e.item, how);
        check.compared = describeComparison(how);
        check.limit = limitFor(e.item);
        const std::string which = "reply " + std::to_string(i + 1) +
                                  (expected_.size() > 1 ? " of " + std::to_string(expected_.size()) : "") + " (" +
                                  check.query + ")";
        if (i < actual_.size()) {
            judge(check, which, e.item, how, &actual_[i].item, std::max(Nanos(0), actual_[i].at - e.queryEnd));
        } else {
            judge(check, which, e.item, how, nullptr, std::max(Nanos(0), r_.clock_.now() - e.queryEnd));
            if (r_.ledger_.size() < kMaxOwed) {
                Owed owed;
                owed.step = index;
                owed.reply = i;
                owed.check = check;
                owed.which = which;
                owed.expected = e.item;
                owed.comparison = uint8_t(how);
                owed.queryEnd = e.queryEnd;
                r_.ledger_.push_back(std::move(owed));
            }
        }
        if (erase) result_.eraseWaited += check.latency;
        if (!check.problem.empty()) problem(check.problem);
        result_.replies.push_back(std::move(check));
    }
    for (std::size_t i = expected_.size(); i < actual_.size(); ++i)
        problem("unexpected " + describeReply(actual_[i].item) + " at " + ms(actual_[i].at) + " ms");
    if (actualDropped_ > 0) problem(std::to_string(actualDropped_) + " more unexpected items not shown");
    if (setAsideBytes_ > 0)
        problem(std::to_string(setAsideBytes_) + " bytes came that answer no query of this step and were set aside");
    setAsideBytes_ = 0;
}

// What comes after a failed step belongs to it, not to the next one.
void StepRunner::Exchange::setAsideLateBytes() {
    const Nanos quiet = std::max(kMinQuiet, kQuietFrames * r_.settings_.frame);
    const Nanos start = r_.clock_.now();
    const Nanos end = start + kMaxDrain;
    const std::size_t before = result_.bytesReceived;
    for (;;) {
        const Nanos now = r_.clock_.now();
        const Nanos quietAt = std::max(lastArrival_, start) + quiet;
        if (now >= end || now >= quietAt) break;
        if (!waitLink(std::min(end, quietAt))) break;
    }
    if (result_.bytesReceived > before)
        problem(std::to_string(result_.bytesReceived - before) + " more bytes came after the step and were set aside");
}

void StepRunner::Exchange::finish() {
    tracer_.finish();
    if (traceOmitted_ > 0) result_.trace.push_back("... " + std::to_string(traceOmitted_) + " more records");
    traceOmitted_ = 0;
    if (marker_ && setAsideBytes_ > 0)
        problem(std::to_string(setAsideBytes_) + " bytes came before the marker's answer and were set aside");
    if (!marker_ && r_.settings_.pictures) result_.picturePng = encodePicture(r_.oracle_);
}

bool StepRunner::markerOwed() const {
    return std::any_of(ledger_.begin(), ledger_.end(), [](const Owed& o) { return o.marker; });
}

void StepRunner::onReply(const DecodedReply& item) {
    if (!current_) return;
    if (!ledger_.empty() && settleOwed(item)) return;
    current_->onActual(item);
}

// True when `item` went to the ledger: a marker's answer, an owed reply, or
// something from before a marker's answer.
bool StepRunner::settleOwed(const DecodedReply& item) {
    const auto isAnswerTo = [&item](const Owed& marker) {
        return item.kind == DecodedReply::Kind::Reply && item.query && item.query->letters == marker.check.query;
    };
    const auto firstMarker = std::find_if(ledger_.begin(), ledger_.end(), [](const Owed& o) { return o.marker; });
    if (firstMarker != ledger_.end() && isAnswerTo(*firstMarker)) {
        // What was owed before it will not come any more: it stays missing.
        ledger_.erase(ledger_.begin(), firstMarker + 1);
        return true;
    }
    if (item.kind == DecodedReply::Kind::Stray || ledger_.front().marker) {
        if (firstMarker == ledger_.end()) return false;
        current_->setAside(item);
        return true;
    }
    Owed owed = std::move(ledger_.front());
    ledger_.pop_front();
    SettledReply settled{owed.step, owed.reply, owed.check};
    judge(settled.check, owed.which, owed.expected, Comparison(owed.comparison), &item,
          std::max(Nanos(0), arrivalAt_ - owed.queryEnd));
    current_->result().settled.push_back(std::move(settled));
    return true;
}

void StepRunner::sendMarker(const Step& step, StepResult& result) {
    const bool versionOwed = std::any_of(ledger_.begin(), ledger_.end(), [](const Owed& o) {
        return !o.marker && o.expected.query && o.expected.query->id == sim::display::CommandId::QueryVersion;
    });
    Step marker = step;
    marker.bytes = versionOwed ? command(CMD_QUERY_EEFREE) : command(CMD_QUERY_VERSION);
    // An earlier marker still unanswered: the line has not answered for
    // that long already, and waiting again would only slow the verdict on a
    // dead panel; the new marker still ends what this step is owed.
    const bool waitForIt = !markerOwed();
    Owed entry;
    entry.marker = true;
    entry.check.query = versionOwed ? "E?F" : "?V";
    if (ledger_.size() >= kMaxOwed) ledger_.pop_front();
    ledger_.push_back(std::move(entry));
    Exchange exchange(*this, marker, result, true);
    if (exchange.send() && waitForIt) exchange.awaitMarker();
    exchange.finish();
}

StepRunner::StepRunner(Link& link, const RunClock& clock, const RunSettings& settings)
    : link_(link),
      clock_(clock),
      settings_(settings),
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
            exchange.compare(index);
            const bool failed = !whole || !result.problems.empty();
            if (failed && !lost_) exchange.setAsideLateBytes();
        }
        exchange.finish();
    }
    // Something is still owed: the line is brought back to a known state
    // before the next step.
    if (!stopped_ && !lost_ && !ledger_.empty() && !ledger_.back().marker) sendMarker(step, result);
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
