// The parts a step is run with, each without a link: the line pacer (what
// goes out and what is taken in, at the line's rate), the judging of a
// step's replies, the reply ledger across steps, and the step's capture of
// its line within the run's keep limits.
#include "sim/display/frame_decoder.h"
#include "tools/kelvo-check/keep_limits.h"
#include "tools/kelvo-check/line_pacer.h"
#include "tools/kelvo-check/reply_judging.h"
#include "tools/kelvo-check/reply_ledger.h"
#include "tools/kelvo-check/step_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

namespace {

using namespace std::chrono_literals;
using kelvo_check::Nanos;
using sim::display::DecodedReply;
using ::testing::HasSubstr;

// ---- the line pacer ------------------------------------------------------------------

constexpr Nanos kFrame = 1ms;

// A sender that looks at odd moments never gets ahead of the line by more
// than its slack, and never falls behind it by more than one look's gap.
TEST(LinePacer, SendsAtTheLinesRateWhenEverItLooks) {
    constexpr Nanos kSlack = 10ms;
    sim::LinePacer pacer(kFrame, kSlack);
    pacer.idleUntil(0ms);
    std::mt19937 random(7);
    std::size_t sent = 0;
    Nanos now{0};
    Nanos lastFrameEnd{0};
    while (now < 2s) {
        now += std::chrono::microseconds(std::uniform_int_distribution<int>(50, 15000)(random));
        const std::size_t due = pacer.canStart(now, 1000);
        if (due == 0) continue;
        const Nanos firstEnd = pacer.take(now, due);
        // The batch follows what went before, never from before the slack.
        EXPECT_GE(firstEnd, std::max(lastFrameEnd, now - kSlack) + kFrame);
        lastFrameEnd = firstEnd + int64_t(due - 1) * kFrame;
        sent += due;
        EXPECT_LE(double(sent), double((now + kFrame) / kFrame) + 1) << "ahead of the line at " << now.count();
        EXPECT_EQ(pacer.canStart(now, 1000), 0u) << "what could go went";
    }
    // Looks up to 15 ms apart lose only what lies beyond the 10 ms slack.
    EXPECT_GT(double(sent), 0.8 * double(2s / kFrame));
}

TEST(LinePacer, MakesUpForALateLookOnlyAsFarAsItsSlack) {
    sim::LinePacer pacer(kFrame, 10ms);
    pacer.idleUntil(0ms);
    EXPECT_EQ(pacer.canStart(0ms, 100), 1u) << "the first frame begins at once";
    pacer.take(0ms, 1);
    EXPECT_EQ(pacer.canStart(500us, 100), 0u);
    EXPECT_EQ(pacer.freeAt(500us), 1ms);
    // A second late: ten frames' worth is made up, not a thousand.
    EXPECT_EQ(pacer.canStart(1001ms, 100), 11u);
    EXPECT_EQ(pacer.take(1001ms, 11), 991ms + kFrame);
    EXPECT_EQ(pacer.startOf(1001ms, 3), 1002ms + 3 * kFrame);
    // After an idle line, nothing from before is made up.
    pacer.idleUntil(5s);
    EXPECT_EQ(pacer.canStart(5s, 100), 1u);
}

// Taking in: a flood is taken at the line's rate, a burst at most where the
// reader looked late.
TEST(LinePacer, TakesInNoFasterThanTheLineWithABurstAtMost) {
    constexpr std::size_t kBurst = 64;
    sim::LinePacer pacer(kFrame, int64_t(kBurst) * kFrame);
    EXPECT_EQ(pacer.canEnd(10s, 1000), kBurst) << "a reader that looked late gets one burst";
    pacer.take(10s, kBurst);
    EXPECT_EQ(pacer.canEnd(10s, 1000), 0u);
    EXPECT_EQ(pacer.nextEndAt(10s), 10s + kFrame);
    EXPECT_EQ(pacer.canEnd(10s + 5500us, 1000), 5u) << "frames ended since";
    EXPECT_EQ(pacer.canEnd(10s + 5500us, 3), 3u) << "at most what is asked";
}

TEST(LinePacer, PacesNothingWithoutAFrame) {
    sim::LinePacer pacer;
    EXPECT_FALSE(pacer.paced());
    EXPECT_EQ(pacer.canStart(0ms, 4096), 4096u);
    EXPECT_EQ(pacer.canEnd(0ms, 4096), 4096u);
    pacer.take(0ms, 4096);
    EXPECT_EQ(pacer.canEnd(0ms, 4096), 4096u);
}

// ---- judging a step's replies ------------------------------------------------------------

// The items that `bytes` decode to, as the panel or the built-in display sent them.
std::vector<DecodedReply> decoded(const std::string& bytes) {
    std::vector<DecodedReply> items;
    sim::display::ReplyDecoder decoder([&items](const DecodedReply& item) { items.push_back(item); });
    for (char c : bytes) decoder.feed(uint8_t(c));
    return items;
}

DecodedReply one(const std::string& bytes) {
    const auto items = decoded(bytes);
    EXPECT_EQ(items.size(), 1u) << bytes;
    return items.empty() ? DecodedReply{} : items.front();
}

const kelvo_check::ReplyLimits kLimits{100ms, 1s};
const std::string kPosition = "\x1bT?P1,1;";

struct JudgeCase {
    const char* name;
    std::string expected;              // replies of the built-in display
    std::vector<std::string> came;     // the panel's, each at 10 ms after its query
    Nanos latency;                     // of what came
    std::vector<kelvo_check::Reason> reasons;
    std::size_t owed;
    std::string saying;                // in the problems
};

TEST(JudgeReplies, NamesEachReplysReasonAndOwesWhatDidNotCome) {
    using kelvo_check::Reason;
    const JudgeCase cases[] = {
        {"right in time", kPosition, {kPosition}, 10ms, {Reason::kNone}, 0, ""},
        {"wrong", kPosition, {"\x1bT?P2,1;"}, 10ms, {Reason::kWrong}, 0,
         "reply 1 (T?P): wrong: expected reply T?P \"1,1\", got reply T?P \"2,1\", 10 ms after the query"},
        {"no reply at all", kPosition, {"x"}, 10ms, {Reason::kMalformed}, 0, "malformed"},
        {"late", kPosition, {kPosition}, 150ms, {Reason::kLate}, 0, "later than the limit of 100 ms"},
        {"missing", kPosition, {}, 0ms, {Reason::kMissing}, 1, "missing: nothing came (waited 500 ms"},
        {"second of two missing", kPosition + kPosition, {kPosition}, 10ms, {Reason::kNone, Reason::kMissing}, 1,
         "reply 2 of 2 (T?P): missing"},
        {"one unasked", kPosition, {kPosition, "\x1b?V1.0;"}, 10ms, {Reason::kNone}, 0,
         "unexpected reply ?V \"1.0\""},
        // The erase has its own limit: 150 ms is within it.
        {"erase", "\x06", {"\x06"}, 150ms, {Reason::kNone}, 0, ""},
    };
    for (const JudgeCase& c : cases) {
        std::vector<kelvo_check::ExpectedReply> expected;
        for (const DecodedReply& item : decoded(c.expected)) expected.push_back({item, 1000ms});
        std::vector<kelvo_check::ReceivedReply> received;
        for (const std::string& bytes : c.came) received.push_back({one(bytes), 1000ms + c.latency});
        const auto j = kelvo_check::judgeReplies(expected, received, 4, false, kLimits, 1500ms);
        ASSERT_EQ(j.replies.size(), c.reasons.size()) << c.name;
        for (std::size_t i = 0; i < c.reasons.size(); ++i) EXPECT_EQ(j.replies[i].reason, c.reasons[i]) << c.name;
        ASSERT_EQ(j.owed.size(), c.owed) << c.name;
        for (const auto& owed : j.owed) {
            EXPECT_EQ(owed.step, 4u) << c.name;
            EXPECT_EQ(owed.queryEnd, 1000ms) << c.name;
        }
        std::string problems;
        for (const std::string& p : j.problems) problems += p + "\n";
        if (c.saying.empty()) {
            EXPECT_EQ(problems, "") << c.name;
        } else {
            EXPECT_THAT(problems, HasSubstr(c.saying)) << c.name;
        }
        EXPECT_EQ(j.eraseWaited, c.expected == "\x06" ? Nanos(150ms) : Nanos(0)) << c.name;
    }
}

// Replies that a link brought faster than the line (all at once, a moment
// after their queries) are timed as the line brings them: each no sooner
// than its own bytes after its query and after the reply before it; the
// limit counts from the reply's own line time, and one that the panel
// itself was slow with is still late.
TEST(JudgeReplies, TimesEachReplyAsTheLineBringsIt) {
    constexpr Nanos kFrame = 1ms;  // 8 bytes of T?P reply: 8 ms of line
    const kelvo_check::ReplyLimits limits{100ms, 1s, kFrame};
    const DecodedReply position = one(kPosition);
    const struct {
        const char* name;
        std::vector<Nanos> queryEnds, cameAt;
        std::vector<Nanos> latencies;
        std::vector<kelvo_check::Reason> reasons;
    } cases[] = {
        {"one, brought at once", {1000ms}, {1001ms}, {8ms}, {kelvo_check::Reason::kNone}},
        {"two queries 2 ms apart, both brought together", {1000ms, 1002ms}, {1003ms, 1003ms}, {8ms, 14ms},
         {kelvo_check::Reason::kNone, kelvo_check::Reason::kNone}},
        {"later than the line's own time", {1000ms}, {1050ms}, {50ms}, {kelvo_check::Reason::kNone}},
        {"within 100 ms of its line time", {1000ms}, {1107ms}, {107ms}, {kelvo_check::Reason::kNone}},
        {"past it", {1000ms}, {1109ms}, {109ms}, {kelvo_check::Reason::kLate}},
    };
    for (const auto& c : cases) {
        std::vector<kelvo_check::ExpectedReply> expected;
        std::vector<kelvo_check::ReceivedReply> received;
        for (std::size_t i = 0; i < c.queryEnds.size(); ++i) {
            expected.push_back({position, c.queryEnds[i]});
            received.push_back({position, c.cameAt[i]});
        }
        const auto j = kelvo_check::judgeReplies(expected, received, 0, false, limits, 2000ms);
        ASSERT_EQ(j.replies.size(), c.latencies.size()) << c.name;
        for (std::size_t i = 0; i < c.latencies.size(); ++i) {
            EXPECT_EQ(j.replies[i].latency, c.latencies[i]) << c.name << ", reply " << i + 1;
            EXPECT_EQ(j.replies[i].limit, 108ms) << c.name;
            EXPECT_EQ(j.replies[i].reason, c.reasons[i]) << c.name << ", reply " << i + 1;
        }
    }
}

// ---- the reply ledger -------------------------------------------------------------------

// What step 2 owed when its T?P did not come within its wait.
kelvo_check::OwedReply owedPosition() {
    std::vector<kelvo_check::ExpectedReply> expected{{one(kPosition), 1000ms}};
    auto j = kelvo_check::judgeReplies(expected, {}, 2, false, kLimits, 1400ms);
    EXPECT_EQ(j.owed.size(), 1u);
    return j.owed.front();
}

using Kind = kelvo_check::ReplyLedger::Taken::Kind;

TEST(ReplyLedger, AReplyOwedSettlesItsOwnStepAsLate) {
    kelvo_check::ReplyLedger ledger;
    ledger.owe(owedPosition());
    EXPECT_FALSE(ledger.markerOwed());
    EXPECT_EQ(ledger.take(one("x"), 1500ms).kind, Kind::kNotOwed) << "a stray byte is no owed reply";
    const auto taken = ledger.take(one(kPosition), 1700ms);
    ASSERT_EQ(taken.kind, Kind::kSettled);
    EXPECT_EQ(taken.settled.step, 2u);
    EXPECT_EQ(taken.settled.reply, 0u);
    EXPECT_EQ(taken.settled.check.reason, kelvo_check::Reason::kLate);
    EXPECT_EQ(taken.settled.check.latency, 700ms);
    EXPECT_TRUE(ledger.empty());
    EXPECT_EQ(ledger.take(one(kPosition), 1800ms).kind, Kind::kNotOwed) << "the next one is the step's";
}

// Before the marker's answer everything is the owed replies' or set aside;
// its answer ends what is owed, and what comes after belongs to the step.
TEST(ReplyLedger, TheMarkersAnswerEndsWhatIsOwed) {
    kelvo_check::ReplyLedger ledger;
    ledger.owe(owedPosition());
    ledger.owe(owedPosition());
    EXPECT_FALSE(ledger.versionOwed());
    ledger.addMarker("?V");
    EXPECT_TRUE(ledger.markerOwed());
    EXPECT_TRUE(ledger.endsWithMarker());
    EXPECT_EQ(ledger.take(one("x"), 1500ms).kind, Kind::kSetAside) << "a stray byte before the marker's answer";
    EXPECT_EQ(ledger.take(one(kPosition), 1600ms).kind, Kind::kSettled);
    EXPECT_EQ(ledger.take(one("\x1b?V1.0;"), 1700ms).kind, Kind::kMarkerAnswered) << "the second T?P stays missing";
    EXPECT_TRUE(ledger.empty());
    EXPECT_EQ(ledger.take(one(kPosition), 1800ms).kind, Kind::kNotOwed);
}

TEST(ReplyLedger, AMarkerIsNoQueryThatIsOwed) {
    kelvo_check::ReplyLedger ledger;
    std::vector<kelvo_check::ExpectedReply> expected{{one("\x1b?V1.0;"), 1000ms}};
    ledger.owe(kelvo_check::judgeReplies(expected, {}, 0, false, kLimits, 1400ms).owed.front());
    EXPECT_TRUE(ledger.versionOwed()) << "a ?V is owed: ?V cannot mark the line";
    ledger.addMarker("E?F");
    // Nothing owed comes before another marker's answer.
    EXPECT_EQ(ledger.take(one("\x1b?V2.0;"), 1500ms).kind, Kind::kSettled);
    EXPECT_TRUE(ledger.markerOwed());
    EXPECT_EQ(ledger.take(one("\x1b?V2.0;"), 1600ms).kind, Kind::kSetAside);
    EXPECT_EQ(ledger.take(one("\x1b" "E?F32768;"), 1700ms).kind, Kind::kMarkerAnswered);
}

TEST(ReplyLedger, RemembersABoundedNumberOfEntries) {
    kelvo_check::ReplyLedger ledger;
    for (std::size_t i = 0; i < 2 * kelvo_check::ReplyLedger::kMaxEntries; ++i) ledger.owe(owedPosition());
    // A marker still goes in, in place of the oldest.
    ledger.addMarker("?V");
    std::size_t settled = 0;
    while (ledger.take(one(kPosition), 2s).kind == Kind::kSettled) ++settled;
    EXPECT_EQ(settled, kelvo_check::ReplyLedger::kMaxEntries - 1);
}

// ---- the step's capture ------------------------------------------------------------------

TEST(StepCapture, KeepsTheTraceWithinTheLimitsAndCountsTheRest) {
    kelvo_check::KeepLimits limits;
    limits.keptBytes = 100;
    limits.traceText = 600;
    kelvo_check::StepResult result;
    {
        kelvo_check::StepCapture capture(result, limits, false);
        Nanos at{0};
        for (char c : std::string("\x1bGC\x1b" "TF1;")) capture.sent(uint8_t(c), at += 1ms);
        // A flood, in runs that the line's quiet ends.
        for (int i = 0; i < 1000; ++i) capture.received(uint8_t(0x80 + i % 64), at += (i % 10 ? 100us : 30ms));
        capture.finish();
    }
    EXPECT_EQ(result.bytesReceived, 1000u);
    EXPECT_EQ(result.bytesNotKept, 900u);
    ASSERT_FALSE(result.trace.empty());
    EXPECT_THAT(result.trace.back(), testing::MatchesRegex("\\.\\.\\. [0-9]+ more records"));
    std::size_t text = 0;
    for (std::size_t i = 0; i + 1 < result.trace.size(); ++i) text += result.trace[i].size();
    EXPECT_LE(text, limits.traceText);
    EXPECT_EQ(result.commands, (std::vector<std::string>{"GC", "TF 1"}));

    // A marker's bytes join the step's trace, not its commands.
    kelvo_check::StepResult marked;
    kelvo_check::StepCapture marker(marked, limits, true);
    for (char c : std::string("\x1b?V")) marker.sent(uint8_t(c), 1ms);
    marker.finish();
    EXPECT_FALSE(marked.trace.empty());
    EXPECT_TRUE(marked.commands.empty());
}

// Each step's share of the run's budgets shrinks as panels are added, down
// to its floor; the whole stays within the run's budget above the floor.
TEST(KeepLimits, ShareTheRunsBudgetAmongItsPanels) {
    using kelvo_check::KeepLimits;
    const KeepLimits one = KeepLimits::forRun(1, 52);
    EXPECT_EQ(one.keptBytes, 8192u);
    EXPECT_EQ(one.problems, 32u);
    EXPECT_EQ(KeepLimits::forRun(1, 1).traceText, KeepLimits().traceText) << "never more than a step's own bound";
    KeepLimits last = one;
    for (std::size_t panels = 2; panels <= 16; ++panels) {
        const KeepLimits k = KeepLimits::forRun(panels, 52);
        EXPECT_LE(k.traceText, last.traceText);
        EXPECT_LE(k.keptBytes, last.keptBytes);
        EXPECT_LE(k.problems, last.problems);
        EXPECT_TRUE(k.traceText * panels * 52 <= KeepLimits::kRunTraceText || k.traceText == 512) << panels;
        last = k;
    }
    EXPECT_LT(last.traceText, one.traceText);
    EXPECT_GE(last.problems, 3u);
}

}  // namespace
