/*
 * Derives the counts, the overall verdict and the display texts from the recorded step results.
 */
#include "tools/kelvo-check/step_result.h"

#include <algorithm>
#include <cstdio>

namespace kelvo_check {

std::size_t CheckOutcome::count(StepStatus status) const {
    return std::size_t(std::count_if(results.begin(), results.end(),
                                     [status](const StepResult& r) { return r.status == status; }));
}

// One failed, interrupted or not run step is enough for false; with no results and no signal the
// answer is true.
bool CheckOutcome::passed() const {
    return signal == 0 && std::all_of(results.begin(), results.end(), [](const StepResult& r) {
               return r.status == StepStatus::kPassed || r.status == StepStatus::kSkipped;
           });
}

const char* statusWord(StepStatus status) {
    switch (status) {
    case StepStatus::kPassed: return "ok";
    case StepStatus::kFailed: return "FAILED";
    case StepStatus::kSkipped: return "skipped";
    case StepStatus::kNotRun: return "not run";
    case StepStatus::kInterrupted: return "interrupted";
    }
    return "?";
}

std::string showDuration(Nanos duration) {
    // The cast drops fractions: 41.9 ms shows as "41 ms". Seconds start at 10000 ms, so 9999 ms
    // stays "9999 ms" and 12340 ms becomes "12.3 s".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    char text[32];
    if (ms < 10000) std::snprintf(text, sizeof text, "%lld ms", static_cast<long long>(ms));
    else std::snprintf(text, sizeof text, "%.1f s", double(ms) / 1000.0);
    return text;
}

}  // namespace kelvo_check
