/*
 * Pairs a step's expected replies with the received ones by position and gives each a verdict.
 * judgeReplies() sets the texts and the limit of a check, works out when the reply ended on the
 * line and leaves the verdict to judgeReply(). An expected reply without a partner is missing and
 * also goes to the owed list; a received one without a partner becomes a problem only.
 */
#include "tools/kelvo-check/reply_judging.h"

#include "tools/kelvo-check/result_text.h"

#include <algorithm>

namespace kelvo_check {

using sim::display::DecodedReply;

bool answersErase(const DecodedReply& expected) {
    return expected.kind == DecodedReply::Kind::Ack || expected.kind == DecodedReply::Kind::Nak;
}

Nanos limitFor(const DecodedReply& expected, const ReplyLimits& limits) {
    // With a reply limit of 500 ms and 1 ms a byte, an expected reply of 16 bytes may take 516 ms.
    return (answersErase(expected) ? limits.erase : limits.reply) +
           lineTimeOf(replyBytes(expected).size(), limits.frame);
}

Nanos replyEndOnLine(const DecodedReply& reply, Nanos queryEnd, Nanos previousEnd, Nanos at, Nanos frame) {
    // With the query's end at 100 ms, the previous reply's at 120 and 5 bytes of 1 ms each, the
    // earliest end is 125: a reply that came at 110 counts as 125, one at 140 as 140.
    return std::max(at, std::max(queryEnd, previousEnd) + lineTimeOf(replyBytes(reply).size(), frame));
}

void judgeReply(ReplyCheck& check, const std::string& which, const DecodedReply& expected, Comparison how,
                const DecodedReply* actual, Nanos latency) {
    check.came = actual != nullptr;
    check.latency = latency;
    check.reason = Reason::kNone;
    check.problem.clear();
    if (!actual) {
        check.reason = Reason::kMissing;
        check.problem = which + ": missing: nothing came (waited " + wholeMs(latency) + " ms; the limit is " +
                        limitText(check) + "); expected " + check.expected;
        return;
    }
    check.actual = describeReply(*actual);
    check.actualBytes = replyBytes(*actual);
    const std::string when = wholeMs(latency) + " ms after the query";
    // Content is judged before time, so a wrong reply that is also late is reported as wrong. One
    // that takes exactly the limit is not late.
    if (std::string why = replyProblem(expected, *actual, how); !why.empty()) {
        const bool noReply = actual->kind == DecodedReply::Kind::Malformed || actual->kind == DecodedReply::Kind::Stray;
        check.reason = noReply ? Reason::kMalformed : Reason::kWrong;
        check.problem = which + ": " + reasonWord(check.reason) + ": " + why + ", " + when;
    } else if (latency > check.limit) {
        check.reason = Reason::kLate;
        check.problem =
            which + ": late: " + check.actual + " came " + when + ", later than the limit of " + limitText(check);
    }
}

StepJudgement judgeReplies(const std::vector<ExpectedReply>& expected, const std::vector<ReceivedReply>& received,
                           std::size_t step, bool eepromFreeKnown, const ReplyLimits& limits, Nanos now) {
    StepJudgement j;
    // Far enough in the past that the first reply is bound by its query's end alone.
    Nanos lineBackFree = Nanos::min() / 2;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ExpectedReply& e = expected[i];
        ReplyCheck check;
        const bool erase = answersErase(e.item);
        check.query = erase ? "EE" : e.item.query ? std::string(e.item.query->letters) : "?";
        const Comparison how = comparisonFor(e.item, eepromFreeKnown);
        check.expected = describeExpected(e.item, how);
        check.compared = describeComparison(how);
        check.limit = limitFor(e.item, limits);
        check.lineTime = lineTimeOf(replyBytes(e.item).size(), limits.frame);
        const std::string which = "reply " + std::to_string(i + 1) +
                                  (expected.size() > 1 ? " of " + std::to_string(expected.size()) : "") + " (" +
                                  check.query + ")";
        if (i < received.size()) {
            // Each reply's end bounds the next: queries ending at 10 and 12 ms with early replies
            // of 10 ms each give ends at 20 and 30, so latencies of 10 and 18.
            lineBackFree = replyEndOnLine(received[i].item, e.queryEnd, lineBackFree, received[i].at, limits.frame);
            judgeReply(check, which, e.item, how, &received[i].item, lineBackFree - e.queryEnd);
        } else {
            judgeReply(check, which, e.item, how, nullptr, std::max(Nanos(0), now - e.queryEnd));
            // Copied after judging, so that it carries the missing verdict, and before the check
            // is moved from below.
            j.owed.push_back({step, i, check, which, e.item, how, e.queryEnd, limits.frame});
        }
        if (erase) j.eraseWaited += check.latency;
        if (!check.problem.empty()) j.problems.push_back(check.problem);
        j.replies.push_back(std::move(check));
    }
    for (std::size_t i = expected.size(); i < received.size(); ++i)
        j.problems.push_back("unexpected " + describeReply(received[i].item) + " at " + wholeMs(received[i].at) +
                             " ms");
    return j;
}

}  // namespace kelvo_check
