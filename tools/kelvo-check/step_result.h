// What one step of the check found, and the run as a whole: what the
// progress, the HTML report and the JUnit file are written from.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_STEP_RESULT_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_STEP_RESULT_H

#include "tools/kelvo-check/steps.h"
#include "sim/wire/line_end.h"

#include <chrono>
#include <string>
#include <vector>

namespace kelvo_check {

using sim::Nanos;

enum class StepStatus : uint8_t {
    kPassed,
    kFailed,
    kSkipped,      // not asked for (the erase without --erase)
    kNotRun,       // the check gave up on the panel before it (gone, or silent)
    kInterrupted,  // a signal ended the check during or before it
};

// Why a step failed, one word each: a reply after its limit (`late`), a
// reply other than the one expected (`wrong`), none at all (`missing`), bytes
// that are no reply (`malformed`), a picture the operator found different
// from the panel's (`differs`), or the line itself (bytes not taken, the link
// lost, bytes nobody asked for: `line`).
enum class Reason : uint8_t { kNone, kLate, kWrong, kMissing, kMalformed, kDiffers, kLine };

// "late", "wrong", ...; "" for kNone.
const char* reasonWord(Reason reason);

// Whether the operator has compared a step's picture with the panel.
enum class Confirmation : uint8_t {
    kNone,       // the step draws nothing
    kOwed,       // it draws; nobody has compared yet
    kConfirmed,  // the panel showed it
    kDiffers,    // the panel showed something else
};

// "owed", "confirmed", "differs"; "" for kNone.
const char* confirmationWord(Confirmation confirmation);

// One reply that the step awaited, as the built-in display gave it and as
// the panel did.
struct ReplyCheck {
    std::string query;     // the letters of what was answered: "T?P", "EE"
    std::string expected;  // as the reply decoder names it
    std::string actual;    // the same; empty when nothing came
    std::string actualBytes;  // what came, as it was on the line
    std::string compared;  // "exactly", "by form: ..."
    Nanos latency{0};      // from the query's last byte on the line to the reply's last byte
    Nanos limit{0};
    bool came = false;
    Reason reason = Reason::kNone;
    std::string problem;   // empty when it passed
};

// A reply that a step gave up on and that came during a later one: it is
// that step's, and replaces what it said of the reply.
struct SettledReply {
    std::size_t step = 0;   // index among the run's steps
    std::size_t reply = 0;  // index among that step's replies
    ReplyCheck check;
};

struct StepResult {
    StepStatus status = StepStatus::kNotRun;
    Reason reason = Reason::kNone;  // for a failed step: its first failure's
    Confirmation confirmation = Confirmation::kNone;
    std::string confirmationNote;   // the operator's words on a picture
    Nanos start{0};
    Nanos duration{0};
    std::vector<ReplyCheck> replies;
    std::vector<std::string> problems;  // every reason for a failure, replies' among them
    std::string note;                   // why it was skipped or not run
    std::vector<std::string> trace;     // the step's line as the line trace writes it
    std::vector<std::string> commands;  // what it sent, as the trace decodes it
    std::string picturePng;             // the built-in display's screen after the step (--report only)
    std::size_t bytesSent = 0;
    std::size_t bytesReceived = 0;
    std::size_t bytesNotKept = 0;      // received beyond what the step keeps
    std::size_t problemsNotShown = 0;  // reasons beyond what the step lists
    Nanos eraseWaited{0};  // from EE to its answer, or to giving up
    std::vector<SettledReply> settled;  // earlier steps' replies that came during this one

    // The step's reason from its replies and problems.
    void updateReason();
    // An earlier step's late reply, once it has come.
    void settle(std::size_t replyIndex, const ReplyCheck& check);
};

struct CheckOutcome {
    std::vector<Step> steps;
    std::vector<StepResult> results;  // one per step
    std::string panel;                // "the built-in display", "tcp:...", a device path
    std::string port;                 // PORT as given
    uint32_t baud = 0;
    // Which unit was checked, where and by whom; empty when not given.
    std::string unit;
    std::string station;
    std::string operatorName;
    std::string error;                // not empty: the check could not run, and why
    std::string line;                 // "19200 baud 8N1"
    std::chrono::system_clock::time_point startedAt;
    std::chrono::system_clock::time_point endedAt;
    Nanos elapsed{0};
    Nanos replyLimit{0};
    Nanos eraseLimit{0};
    Nanos lineTimeSent{0};  // every byte sent, at the line's rate
    std::size_t bytesSent = 0;
    std::size_t bytesReceived = 0;
    Nanos eraseWaited{0};
    int signal = 0;  // the signal that ended the check early, if one did
    std::string aborted;      // why the operator's answers ended the run early, if they did
    bool confirming = false;  // the operator was asked about each picture (--confirm)

    std::size_t count(StepStatus status) const;
    std::size_t countReason(Reason reason) const;
    std::size_t countConfirmation(Confirmation confirmation) const;
    // Every step that ran passed (skipped ones aside) and none was cut short.
    bool passed() const;
    // "pass", "fail", "error" (it could not run), "aborted" (a signal, or the
    // operator's quit or the answers' end)
    const char* outcomeWord() const;
    // The headline: "PASSED", "FAILED", "COULD NOT RUN", "INTERRUPTED" (a
    // signal) or "ABORTED" (the operator's quit or the answers' end).
    const char* verdictWord() const;
};

// The headline of several panels' run: interrupted or aborted when any
// panel was, passed when every panel passed, else failed.
const char* verdictWord(const std::vector<const CheckOutcome*>& outcomes);

// The verdict's lines, the same in every output: "46 of 52 steps passed
// (0 failed, 6 not run, 0 skipped)", "replies: 52 of 52 ok; pictures: 31 to
// compare with the panel, not confirmed" (with --confirm: "pictures: 30
// confirmed, 1 differ, 0 owed"), and one line per reason that
// failed a step ("replies late: 30 steps, 2.9-3.1 s").
std::string stepsLine(const CheckOutcome& outcome);
std::string repliesAndPicturesLine(const CheckOutcome& outcome);
std::vector<std::string> reasonLines(const CheckOutcome& outcome);
// Steps that ran and whose replies all passed; steps that ran.
std::size_t repliesOkSteps(const CheckOutcome& outcome);
std::size_t ranSteps(const CheckOutcome& outcome);

// As a record names it: "pass", "fail", "not-run", "skipped".
const char* outcomeWord(StepStatus status);

// "2027-01-03T17:32:32.123Z"
std::string isoTimeUtc(std::chrono::system_clock::time_point at);

// "ok", "FAILED", "skipped", "not run", "interrupted"
const char* statusWord(StepStatus status);

// "41,213"
std::string groupedNumber(std::size_t n);

// The reason a step whose picture differs gives, with the operator's note.
std::string differsProblem(const std::string& note);

// Milliseconds, for people: "41 ms", "1.503 s".
std::string showDuration(Nanos duration);

}  // namespace kelvo_check

#endif
