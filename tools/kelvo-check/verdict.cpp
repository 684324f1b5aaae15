/*
 * Reduces the outcome of a panel or a whole run to one verdict, then turns that into words and an
 * exit status. The run's verdict is built from the panels' verdicts.
 */
#include "tools/kelvo-check/verdict.h"

#include <algorithm>

namespace kelvo_check {

Verdict verdictOf(const CheckOutcome& o) {
    // The order of these tests decides when several apply: a panel with both an error and a signal
    // counts as could not run.
    if (!o.error.empty()) return Verdict::kCouldNotRun;
    if (o.signal != 0) return Verdict::kInterrupted;
    if (!o.aborted.empty()) return Verdict::kAborted;
    return o.passed() ? Verdict::kPassed : Verdict::kFailed;
}

Verdict verdictOf(const std::vector<const CheckOutcome*>& panels, int signal) {
    // With no panels and no signal this start value stands, so the result is passed.
    Verdict gravest = signal != 0 ? Verdict::kInterrupted : Verdict::kPassed;
    // std::max compares the enumerators by their declared order, so reordering Verdict would
    // change the result.
    for (const CheckOutcome* o : panels) gravest = std::max(gravest, verdictOf(*o));
    return gravest;
}

Verdict verdictOf(const RunOutcome& run) { return verdictOf(run.all(), run.signal); }

const char* verdictWord(Verdict verdict) {
    switch (verdict) {
    case Verdict::kPassed: return "PASSED";
    case Verdict::kFailed: return "FAILED";
    case Verdict::kAborted: return "ABORTED";
    case Verdict::kCouldNotRun: return "COULD NOT RUN";
    case Verdict::kInterrupted: return "INTERRUPTED";
    }
    return "FAILED";
}

const char* outcomeWord(Verdict verdict) {
    switch (verdict) {
    case Verdict::kPassed: return "pass";
    case Verdict::kFailed: return "fail";
    case Verdict::kAborted:
    case Verdict::kInterrupted: return "aborted";
    case Verdict::kCouldNotRun: return "error";
    }
    return "fail";
}

int exitStatus(Verdict verdict, int signal) {
    // Comes before the verdict, so even a passed run ends with 130 after SIGINT (2).
    if (signal != 0) return kExitBySignal + signal;
    switch (verdict) {
    case Verdict::kPassed: return kExitPassed;
    case Verdict::kFailed:
    case Verdict::kAborted: return kExitFailed;
    case Verdict::kCouldNotRun: return kExitCannotRun;
    case Verdict::kInterrupted: return kExitFailed;  // a panel's signal is the run's, which has its own status
    }
    // Reached only by a value outside the enum, which counts as a failure.
    return kExitFailed;
}

}  // namespace kelvo_check
