// The one rule for how a check ended, from which the headline, the record's
// outcome and the exit status all follow, for a panel and for the run.
//
// A panel: it could not run (its port could not be opened), else a signal
// cut it short, else the operator's answers aborted it, else it passed or
// failed.  The run: the gravest of its panels' verdicts, in the order
// interrupted (a signal), could not run, aborted, failed, passed; and a
// signal that ended the run interrupts it whatever its panels said.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_VERDICT_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_VERDICT_H

#include "tools/kelvo-check/step_result.h"

namespace kelvo_check {

// In the order of gravity.
enum class Verdict : uint8_t { kPassed, kFailed, kAborted, kCouldNotRun, kInterrupted };

Verdict verdictOf(const CheckOutcome& panel);
Verdict verdictOf(const std::vector<const CheckOutcome*>& panels, int signal = 0);
Verdict verdictOf(const RunOutcome& run);

// The headline: "PASSED", "FAILED", "ABORTED", "COULD NOT RUN", "INTERRUPTED".
const char* verdictWord(Verdict verdict);
// As the record says it: "pass", "fail", "aborted" (a signal too), "error".
const char* outcomeWord(Verdict verdict);

inline constexpr int kExitPassed = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitCannotRun = 2;
inline constexpr int kExitBySignal = 128;

// 0 passed; 1 failed or aborted; 2 could not run; 128 + N after signal N.
int exitStatus(Verdict verdict, int signal);

}  // namespace kelvo_check

#endif
