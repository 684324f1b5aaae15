#include "tools/kelvo-check/step_result.h"

#include <algorithm>
#include <cstdio>

namespace kelvo_check {

std::size_t CheckOutcome::count(StepStatus status) const {
    return std::size_t(std::count_if(results.begin(), results.end(),
                                     [status](const StepResult& r) { return r.status == status; }));
}

std::size_t CheckOutcome::count(PictureState picture) const {
    return std::size_t(std::count_if(results.begin(), results.end(),
                                     [picture](const StepResult& r) { return r.picture == picture; }));
}

bool CheckOutcome::passed() const {
    return signal == 0 && aborted.empty() && std::all_of(results.begin(), results.end(), [](const StepResult& r) {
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

const char* pictureWord(PictureState picture) {
    switch (picture) {
    case PictureState::kNone: return "";
    case PictureState::kOwed: return "owed";
    case PictureState::kConfirmed: return "confirmed";
    case PictureState::kDiffers: return "differs";
    }
    return "";
}

std::string differsProblem(const std::string& note) {
    return note.empty() ? "differs: the panel does not show the expected picture"
                        : "differs: the panel does not show the expected picture; the operator's note: " + note;
}

std::string showDuration(Nanos duration) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    char text[32];
    if (ms < 10000) std::snprintf(text, sizeof text, "%lld ms", static_cast<long long>(ms));
    else std::snprintf(text, sizeof text, "%.1f s", double(ms) / 1000.0);
    return text;
}

}  // namespace kelvo_check
