/*
 * Plays a step to the panel and to the oracle on one shared timeline, then pairs the two lists of
 * replies by position. An Exchange lives for one step: send() paces the bytes out while arrivals
 * are collected, awaitReplies() waits for the rest, compare() turns differences into problems, and
 * finish() completes the trace and picture. The oracle and the line's free time belong to
 * StepRunner and carry over, so steps must run in order on the same runner.
 */
#include "tools/kelvo-check/step_runner.h"

#include "sim/display/png_writer.h"
#include "sim/line/line_trace.h"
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

// Draws the cursor into a copy, leaving the oracle's own screen untouched. Returns an empty string
// when the stream or the PNG cannot be made.
std::string encodePicture(const sim::display::Display& display) {
    sim::display::Framebuffer picture = display.framebuffer();
    sim::display::overlayCursor(picture, display.cursor(), true);
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* memory = open_memstream(&data, &size);
    if (!memory) return {};
    const bool ok = sim::display::writePng(picture, memory, kPictureStyle);
    // `data` and `size` are settled only once the stream is flushed or closed, so the close comes
    // before the read. The buffer is then the caller's to free.
    std::fclose(memory);
    std::string png = ok ? std::string(data, size) : std::string();
    std::free(data);
    return png;
}

std::string ms(Nanos t) { return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t).count()); }

}  // namespace

// The state of one step's exchange with the panel.
class StepRunner::Exchange {
public:
    // The callbacks capture `this`, so an Exchange must stay where it was built.
    Exchange(StepRunner& runner, const Step& step, StepResult& result)
        : r_(runner),
          step_(step),
          result_(result),
          tracer_([this](const sim::TraceRecord& record) { onTraceRecord(record); }),
          expectedDecoder_([this](const DecodedReply& item) { onExpected(item); }),
          actualDecoder_([this](const DecodedReply& item) { onActual(item); }) {}

    // False when the step ended early (stop, lost link, a stalled peer).
    bool send();
    bool awaitReplies();
    void compare();
    void setAsideLateBytes();
    void finish();

private:
    // A reply of the oracle's, with the time at which the last byte of its query ends on the line;
    // limits and latencies count from there.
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
    void onActual(const DecodedReply& item);
    void onTraceRecord(const sim::TraceRecord& record);
    // ACK and NAK are the answers to EE, so they get the erase limit.
    Nanos limitFor(const DecodedReply& item) const {
        const bool erase = item.kind == DecodedReply::Kind::Ack || item.kind == DecodedReply::Kind::Nak;
        return erase ? r_.settings_.eraseLimit : r_.settings_.replyLimit;
    }
    // A limit of 1 s gets 1 s of grace, a limit of 5 s only 2 s.
    static Nanos graceFor(Nanos limit) { return std::min(limit, kMaxGrace); }
    void problem(std::string text) { result_.problems.push_back(std::move(text)); }

    StepRunner& r_;
    const Step& step_;
    StepResult& result_;
    sim::LineTracer tracer_;
    sim::display::ReplyDecoder expectedDecoder_;
    sim::display::ReplyDecoder actualDecoder_;
    std::vector<Expected> expected_;
    std::vector<Actual> actual_;
    // Items beyond kMaxReplyItems, counted but not kept.
    std::size_t actualDropped_ = 0;
    bool lastWasStray_ = false;
    // When the frame of the byte now being fed to the oracle ends; onExpected() stamps replies
    // with it.
    Nanos currentEnd_{0};
    Nanos currentArrival_{0};
    Nanos lastArrival_{0};
    std::size_t traceOmitted_ = 0;
};

// Sends each byte no earlier than its frame may start. With a frame of 1 ms and an idle line, the
// first pass sends one byte; 10 ms later the frames starting at 1 to 10 ms are due, and ten bytes
// go out together.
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
        // A full backlog holds back new bytes, and lastProgress then stands still until the stall
        // limit ends the step.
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
        // Runs once more after the last batch, with `next` equal to `now`, so a stop or lost link
        // is still noticed.
        if (!waitLink(next)) return false;
        now = r_.clock_.now();
    }
    return true;
}

// Bytes [from, from + count) of the step go on the line now, and into the
// oracle and the trace at the times their frames end.
void StepRunner::Exchange::handOver(std::size_t from, std::size_t count) {
    const Nanos frame = r_.settings_.frame;
    // With the line free at 5 ms and a frame of 1 ms, three bytes end at 6, 7 and 8 ms, and the
    // line is free again at 8 ms.
    const Nanos firstEnd = r_.lineFreeAt_ + frame;
    r_.link_.put(std::string_view(step_.bytes).substr(from, count), firstEnd, frame);
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t byte = uint8_t(step_.bytes[from + i]);
        // Must be set before the feed, since a reply decoded in this pass takes it as its query's
        // end.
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
    // Arrivals are taken in before the state is examined, so bytes delivered along with a stop or
    // a loss still count.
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
        // Set before the decoder is fed, because onActual() reads it for the item's time.
        currentArrival_ = a.at;
        lastArrival_ = a.at;
        ++result_.bytesReceived;
        actualDecoder_.feed(a.byte);
        tracer_.fromDisplay(a.byte, a.at);
    }
}

void StepRunner::Exchange::onActual(const DecodedReply& item) {
    const bool stray = item.kind == DecodedReply::Kind::Stray;
    // Joins neighbouring stray bytes into one item, so a burst of noise takes one place in the
    // pairing rather than one per byte. The item's time moves to the latest byte, even when its
    // text is full.
    if (stray && lastWasStray_ && !actual_.empty()) {
        if (actual_.back().item.text.size() < sim::display::ReplyDecoder::kMaxReplyBytes)
            actual_.back().item.text += char(item.byte);
        actual_.back().at = currentArrival_;
        return;
    }
    lastWasStray_ = stray;
    if (actual_.size() >= kMaxReplyItems) {
        ++actualDropped_;
        return;
    }
    actual_.push_back({item, currentArrival_});
    if (stray) actual_.back().item.text.assign(1, char(item.byte));
}

void StepRunner::Exchange::onTraceRecord(const sim::TraceRecord& record) {
    if (record.direction == sim::TraceDirection::kSettings) return;
    if (result_.trace.size() >= kMaxTraceLines) {
        ++traceOmitted_;
        return;
    }
    result_.trace.push_back(sim::formatTraceRecord(kTracePort, record));
}

// Each reply is awaited in turn until its own limit and grace have passed
// (replies come in the order of their queries).
bool StepRunner::Exchange::awaitReplies() {
    // Any item fills a place, strays included. With a limit of 1 s the wait ends 2 s after the
    // query. Running out of time still returns true, as compare() reports the gap; false means a
    // stop or a lost link.
    for (;;) {
        const std::size_t next = actual_.size();
        if (next >= expected_.size()) return true;
        const Expected& e = expected_[next];
        const Nanos limit = limitFor(e.item);
        const Nanos giveUp = e.queryEnd + limit + graceFor(limit);
        if (r_.clock_.now() >= giveUp) return true;
        if (!waitLink(giveUp)) return false;
    }
}

// Pairs by position: if noise comes before the only expected reply, the noise is judged as reply 1
// and the real reply is listed as unexpected.
void StepRunner::Exchange::compare() {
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
            const Actual& a = actual_[i];
            check.came = true;
            check.actual = describeReply(a.item);
            // Query ends are calculated line times, so an arrival can be stamped earlier; the
            // latency is then 0.
            check.latency = std::max(Nanos(0), a.at - e.queryEnd);
            const std::string when = ms(check.latency) + " ms after the query";
            // Wrong content is reported ahead of lateness. A correct reply after 1200 ms against a
            // limit of 1000 ms was still awaited, but fails here; one at exactly the limit passes.
            if (std::string why = replyProblem(e.item, a.item, how); !why.empty())
                check.problem = which + ": " + why + ", " + when;
            else if (check.latency > check.limit)
                check.problem = which + ": " + check.actual + " came " + when + ", later than the limit of " +
                                ms(check.limit) + " ms";
        } else {
            // Nothing came, so the latency is the time waited so far.
            check.latency = std::max(Nanos(0), r_.clock_.now() - e.queryEnd);
            check.problem = which + ": nothing came (waited " + ms(check.latency) + " ms; the limit is " +
                            ms(check.limit) + " ms); expected " + check.expected;
        }
        if (erase) result_.eraseWaited += check.latency;
        if (!check.problem.empty()) problem(check.problem);
        result_.replies.push_back(std::move(check));
    }
    // These times are on the run's clock, not counted from the step's start.
    for (std::size_t i = expected_.size(); i < actual_.size(); ++i)
        problem("unexpected " + describeReply(actual_[i].item) + " at " + ms(actual_[i].at) + " ms");
    if (actualDropped_ > 0) problem(std::to_string(actualDropped_) + " more unexpected items not shown");
    // The wait can run out in the middle of a reply, which has then produced no item to compare.
    if (actualDecoder_.inFrame()) problem("a reply began and did not end");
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
    // Comes before the count is read, since records the tracer still hands out here may also be
    // over the bound.
    tracer_.finish();
    if (traceOmitted_ > 0) result_.trace.push_back("... " + std::to_string(traceOmitted_) + " more records");
    if (r_.settings_.pictures) result_.picturePng = encodePicture(r_.oracle_);
}

StepRunner::StepRunner(Link& link, const RunClock& clock, const RunSettings& settings)
    : link_(link), clock_(clock), settings_(settings) {}

StepResult StepRunner::run(const Step& step) {
    StepResult result;
    result.start = clock_.now();
    Exchange exchange(*this, step, result);
    // A stop or loss in send() skips the wait for replies, as does a stalled display.
    const bool whole = exchange.send() && exchange.awaitReplies();
    // A stopped step is not compared, as its missing replies would read as the panel's failures.
    if (!stopped_) {
        exchange.compare();
        const bool failed = !whole || !result.problems.empty();
        if (failed && !lost_) exchange.setAsideLateBytes();
    }
    exchange.finish();
    // Read after setting bytes aside, because a stop can arrive during that wait and takes
    // precedence over problems already found.
    result.status = stopped_                   ? StepStatus::kInterrupted
                    : result.problems.empty() ? StepStatus::kPassed
                                              : StepStatus::kFailed;
    // Includes the time spent setting bytes aside and encoding the picture.
    result.duration = clock_.now() - result.start;
    return result;
}

}  // namespace kelvo_check
