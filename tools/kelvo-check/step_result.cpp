#include "tools/kelvo-check/step_result.h"

#include <algorithm>

namespace kelvo_check {

std::size_t CheckOutcome::count(StepStatus status) const {
    return std::size_t(std::count_if(results.begin(), results.end(),
                                     [status](const StepResult& r) { return r.status == status; }));
}

std::size_t CheckOutcome::countReason(Reason reason) const {
    return std::size_t(std::count_if(results.begin(), results.end(), [reason](const StepResult& r) {
        return r.status == StepStatus::kFailed && r.reason == reason;
    }));
}

std::size_t CheckOutcome::countConfirmation(Confirmation confirmation) const {
    return std::size_t(std::count_if(results.begin(), results.end(), [confirmation](const StepResult& r) {
        return r.confirmation == confirmation;
    }));
}

bool CheckOutcome::passed() const {
    return error.empty() && signal == 0 && aborted.empty() &&
           std::all_of(results.begin(), results.end(), [](const StepResult& r) {
               return r.status == StepStatus::kPassed || r.status == StepStatus::kSkipped;
           });
}

std::size_t CheckOutcome::ranSteps() const { return count(StepStatus::kPassed) + count(StepStatus::kFailed); }

std::size_t CheckOutcome::repliesOkSteps() const {
    return std::size_t(std::count_if(results.begin(), results.end(), [](const StepResult& r) {
        return r.status == StepStatus::kPassed || (r.status == StepStatus::kFailed && r.reason == Reason::kDiffers);
    }));
}

void StepResult::updateReason() {
    reason = Reason::kNone;
    if (status != StepStatus::kFailed) return;
    for (const ReplyCheck& c : replies)
        if (c.reason != Reason::kNone) {
            reason = c.reason;
            return;
        }
    reason = confirmation == Confirmation::kDiffers ? Reason::kDiffers : Reason::kLine;
}

void StepResult::settle(std::size_t replyIndex, const ReplyCheck& check) {
    if (replyIndex >= replies.size()) return;
    ReplyCheck& old = replies[replyIndex];
    auto at = std::find(problems.begin(), problems.end(), old.problem);
    if (at != problems.end()) {
        if (check.problem.empty()) problems.erase(at);
        else *at = check.problem;
    }
    if (old.query == "EE") eraseWaited += check.latency - old.latency;
    old = check;
    updateReason();
}

std::vector<const CheckOutcome*> RunOutcome::all() const {
    std::vector<const CheckOutcome*> all;
    for (const CheckOutcome& o : panels) all.push_back(&o);
    return all;
}

}  // namespace kelvo_check
