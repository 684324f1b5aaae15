// What one step of the check found, each panel's check as a whole, and the
// run of them: what the progress, the reports and the record are written
// from.  Words and lines for people are result_text.h's; the verdict and the
// exit status are verdict.h's.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_STEP_RESULT_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_STEP_RESULT_H

#include "tools/kelvo-check/steps.h"
#include "tools/records/run.h"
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

// Whether the operator has compared a step's picture with the panel.
enum class Confirmation : uint8_t {
    kNone,       // the step draws nothing
    kOwed,       // it draws; nobody has compared yet
    kConfirmed,  // the panel showed it
    kDiffers,    // the panel showed something else
};

// One reply that the step awaited, as the built-in display gave it and as
// the panel did.
struct ReplyCheck {
    std::string query;     // the letters of what was answered: "T?P", "EE"
    std::string expected;  // as the reply decoder names it
    std::string actual;    // the same; empty when nothing came
    std::string actualBytes;  // what came, as it was on the line
    std::string compared;  // "exactly", "by form: ..."
    Nanos latency{0};      // from the query's last byte on the line to the reply's last byte
    Nanos limit{0};        // as it applies: the one given and lineTime
    Nanos lineTime{0};     // the expected reply's own bytes on the line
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
    Nanos start{0};  // on the run's clock; for one not run, when the check came to it
    Nanos duration{0};
    std::vector<ReplyCheck> replies;
    std::vector<std::string> problems;  // every reason for a failure, replies' among them
    std::string note;                   // why it was skipped or not run
    std::vector<std::string> trace;     // the step's line as the line trace writes it
    std::vector<std::string> commands;  // what it sent, as the trace decodes it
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
    std::string runId;  // the panel's run in the records (a random UUID); empty until given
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
    Nanos startedOnClock{0};  // startedAt on the run's clock, which the steps' starts are on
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
    bool silent = false;      // the panel sent nothing at all, and the check gave it up
    std::string rate;         // "19200 8N1", as the headline of a silent panel names it

    std::size_t count(StepStatus status) const;
    std::size_t countReason(Reason reason) const;
    std::size_t countConfirmation(Confirmation confirmation) const;
    // Every step that ran passed (skipped ones aside) and none was cut short.
    bool passed() const;
    // Steps that ran (passed or failed), and those of them whose replies all
    // passed (a picture that differs aside).
    std::size_t ranSteps() const;
    std::size_t repliesOkSteps() const;
};

// The whole run: every panel's outcome, in the order of the ports, and what
// they share.
struct RunOutcome {
    std::vector<CheckOutcome> panels;
    std::string station;
    std::string operatorName;
    records::Phase phase = records::Phase::kProd;
    std::chrono::system_clock::time_point startedAt;
    std::chrono::system_clock::time_point endedAt;
    Nanos elapsed{0};
    Nanos replyLimit{0};
    Nanos eraseLimit{0};
    int signal = 0;  // the signal that ended the run early, if one did

    std::vector<const CheckOutcome*> all() const;
};

}  // namespace kelvo_check

#endif
