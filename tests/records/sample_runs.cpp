/*
 * Turns the choices gathered in a Sample into a complete run. The steps are built first, each with
 * one reply, and the plan is then derived from them, so that the two agree. Start times come from
 * a counter shared by the whole process unless one was set.
 */
#include "tests/records/sample_runs.h"

#include <nlohmann/json.hpp>

#include <atomic>

namespace records_test {
namespace {

std::atomic<int64_t> gNextStart{kMonday};

constexpr const char* kGroups[] = {"link", "text", "graphics", "cursor-modes", "line-rate", "eeprom"};

}  // namespace

std::string sampleStepId(int number) {
    // Numbers start at 1 and the groups repeat after six: 1 gives link.step-1, 7 gives
    // link.step-7.
    return std::string(kGroups[(number - 1) % 6]) + ".step-" + std::to_string(number);
}

records::Run Sample::make() const {
    using namespace records;
    Run run;
    run.runId = newRunId();
    run.unit = unit_;
    run.station = station_;
    run.operatorName = operator_;
    run.phase = phase_;
    // A start of 0 counts as not set. fetch_add returns the value before the addition, so the
    // first such sample starts at kMonday itself.
    run.startedMs = startedMs_ ? startedMs_ : gNextStart.fetch_add(kMinute);
    run.endedMs = run.startedMs + 2100;
    run.outcome = outcome_;
    run.firmware = firmware_;
    run.toolVersion = "kelvo-check 1.0.0";
    auto failing = failing_;
    if (outcome_ == RunOutcome::kFail && failing.empty()) failing.emplace_back(2, Reason::kWrong);
    for (int n = 1; n <= steps_; ++n) {
        StepRun step;
        step.id = sampleStepId(n);
        step.number = n;
        step.outcome = StepOutcome::kPass;
        for (const auto& [number, reason] : failing)
            if (number == n) {
                step.outcome = StepOutcome::kFail;
                step.reason = reason;
            }
        const bool missing = step.reason == Reason::kMissing;
        step.replies.push_back({n == 1 ? "?V" : "T?P", missing ? std::nullopt : std::optional<int64_t>(latencyUs_),
                                limitUs_});
        run.steps.push_back(std::move(step));
    }
    run.plan = planOf(run.steps);
    nlohmann::json record = {{"tool", "kelvo-check"},
                             {"unit", unit_},
                             {"outcome", outcomeWord(outcome_)},
                             {"steps", steps_}};
    if (recordBytes_) record["padding"] = std::string(recordBytes_, 'x');
    run.record = record.dump();
    return run;
}

}  // namespace records_test
