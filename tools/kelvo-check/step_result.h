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

// What the operator said of a step's picture, where the step draws.  The
// check cannot read the panel's screen back, so a picture not confirmed is
// still owed.
enum class PictureState : uint8_t {
    kNone,       // the step draws nothing
    kOwed,       // to compare with the panel: not confirmed
    kConfirmed,  // the panel shows it
    kDiffers,    // the panel shows something else: the step fails
};

// One reply that the step awaited, as the built-in display gave it and as
// the panel did.
struct ReplyCheck {
    std::string query;     // the letters of what was answered: "T?P", "EE"
    std::string expected;  // as the reply decoder names it
    std::string actual;    // the same; empty when nothing came
    std::string compared;  // "exactly", "by form: ..."
    Nanos latency{0};      // from the query's last byte on the line to the reply's last byte
    Nanos limit{0};
    bool came = false;
    std::string problem;   // empty when it passed
};

struct StepResult {
    StepStatus status = StepStatus::kNotRun;
    Nanos start{0};
    Nanos duration{0};
    std::vector<ReplyCheck> replies;
    std::vector<std::string> problems;  // every reason for a failure, replies' among them
    std::string note;                   // why it was skipped or not run
    std::vector<std::string> trace;     // the step's line as the line trace writes it
    std::string picturePng;             // the built-in display's screen after the step (--report only)
    std::size_t bytesSent = 0;
    std::size_t bytesReceived = 0;
    Nanos eraseWaited{0};  // from EE to its answer, or to giving up
    PictureState picture = PictureState::kNone;
    std::string pictureNote;  // the operator's words on a picture that differs; made visible, bounded
};

struct CheckOutcome {
    std::vector<Step> steps;
    std::vector<StepResult> results;  // one per step
    std::string panel;                // "the built-in display", "tcp:...", a device path
    std::string line;                 // "19200 baud 8N1"
    std::chrono::system_clock::time_point startedAt;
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
    std::size_t count(PictureState picture) const;
    // Every step that ran passed (skipped ones aside) and none was cut short.
    bool passed() const;
};

// "ok", "FAILED", "skipped", "not run", "interrupted"
const char* statusWord(StepStatus status);

// "confirmed", "differs", "owed"; empty for a step that draws nothing.
const char* pictureWord(PictureState picture);

// The reason a step whose picture differs gives, with the operator's note.
std::string differsProblem(const std::string& note);

// Milliseconds, for people: "41 ms", "1.503 s".
std::string showDuration(Nanos duration);

}  // namespace kelvo_check

#endif
