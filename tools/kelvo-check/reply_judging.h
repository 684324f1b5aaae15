// The verdict on a step's replies, from what the built-in display gave and
// what the panel sent, with no line in sight: each expected reply is held
// against the one that came in its place (replies come in the order of
// their queries), by the reply rules, and against its limit.  A reply that
// did not come is missing, and owed: the reply ledger keeps it for a later
// step, during which it may still come and settle this one.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_REPLY_JUDGING_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_REPLY_JUDGING_H

#include "sim/display/frame_decoder.h"
#include "tools/kelvo-check/reply_rules.h"
#include "tools/kelvo-check/step_result.h"

#include <string>
#include <vector>

namespace kelvo_check {

// What judging a reply needs of the run: its limits as given, and the line.
struct ReplyLimits {
    Nanos reply{0};  // for every query's reply
    Nanos erase{0};  // for the answer to EE
    Nanos frame{0};  // one byte on the line
};

// The line time of `bytes` bytes.
inline Nanos lineTimeOf(std::size_t bytes, Nanos frame) { return int64_t(bytes) * frame; }

// The limit that applies to `expected`: the erase's for ACK or NAK, else
// the reply's, each counted from the reply's own line time on, so that a
// limit means the panel's own time to answer at every speed (a 16-byte
// reply takes 3.2 s of line at 50 baud, 8 ms at 19200).
Nanos limitFor(const sim::display::DecodedReply& expected, const ReplyLimits& limits);
bool answersErase(const sim::display::DecodedReply& expected);

// When a reply's last byte was on the line: when it came (`at`), but never
// before its own bytes' line time after its query's last byte on the line
// (`queryEnd`) and after the reply before it (`previousEnd`), since the
// panel cannot begin to answer before it has the whole query and the line
// back carries one byte at a time.  A link that carries bytes faster than
// the line (a pty, TCP) may bring a reply sooner than that.
Nanos replyEndOnLine(const sim::display::DecodedReply& reply, Nanos queryEnd, Nanos previousEnd, Nanos at,
                     Nanos frame);

// The verdict on one reply in `check` (whose query, expected text, way of
// comparing and limit are set): `actual` is null when none came, `latency`
// from the query's end to the reply's (or to giving up).  `which` names the
// reply in the reason ("reply 1 of 8 (T?P)").
void judgeReply(ReplyCheck& check, const std::string& which, const sim::display::DecodedReply& expected,
                Comparison how, const sim::display::DecodedReply* actual, Nanos latency);

// A reply given up on, as the ledger keeps it until it comes.
struct OwedReply {
    std::size_t step = 0;   // the step's place in the run
    std::size_t reply = 0;  // among the step's replies
    ReplyCheck check;       // as the step reported it
    std::string which;
    sim::display::DecodedReply expected;
    Comparison how = Comparison::kExact;
    Nanos queryEnd{0};
    Nanos frame{0};  // the line's, for the reply's own line time
};

struct ExpectedReply {
    sim::display::DecodedReply item;
    Nanos queryEnd{0};  // the end of its query's last byte on the line
};

struct ReceivedReply {
    sim::display::DecodedReply item;
    Nanos at{0};  // when its last byte came
};

struct StepJudgement {
    std::vector<ReplyCheck> replies;    // one per expected reply
    std::vector<std::string> problems;  // the failed replies' reasons, then what came unasked
    std::vector<OwedReply> owed;        // the expected replies that did not come
    Nanos eraseWaited{0};
};

// Step `step`'s replies, judged at `now` (for those that did not come).
// `eepromFreeKnown`: an erase has made every EEPROM byte free.
StepJudgement judgeReplies(const std::vector<ExpectedReply>& expected, const std::vector<ReceivedReply>& received,
                           std::size_t step, bool eepromFreeKnown, const ReplyLimits& limits, Nanos now);

}  // namespace kelvo_check

#endif
