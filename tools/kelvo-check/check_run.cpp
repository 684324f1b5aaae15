#include "tools/kelvo-check/check_run.h"

#include "tools/kelvo-check/panel_questions.h"
#include "tools/kelvo-check/stop_signals.h"

namespace kelvo_check {

std::vector<Step> chosenSteps(const CheckSettings& settings) { return chooseSteps(settings.only); }

CheckOutcome runCheck(Link& link, const RunClock& clock, const CheckSettings& settings, Progress& progress) {
    CheckOutcome outcome;
    outcome.startedAt = std::chrono::system_clock::now();
    outcome.steps = chosenSteps(settings);
    outcome.replyLimit = settings.run.replyLimit;
    outcome.eraseLimit = settings.run.eraseLimit;
    outcome.confirming = settings.confirm != nullptr;
    const Nanos start = clock.now();
    outcome.startedOnClock = start;
    StepRunner runner(link, clock, settings.run);
    std::string givenUp;  // why the steps left are not run
    int silentSteps = 0;
    int unknownSteps = 0;
    bool stoppedAsking = false;  // a signal came while the operator was asked
    const std::size_t total = outcome.steps.size();
    // Why the run was aborted, once the stop came without a signal: an
    // abort (the operator's answers, on any panel) ended every wait.
    const auto numberAt = [&outcome](std::size_t index) { return std::to_string(outcome.steps[index].number); };
    const auto abortedRun = [&settings] {
        const std::string why = settings.confirm ? settings.confirm->abortedBy() : std::string();
        return why.empty() ? std::string("the run was aborted") : why;
    };
    for (std::size_t i = 0; i < total; ++i) {
        const Step& step = outcome.steps[i];
        StepResult result;
        result.start = clock.now();
        const bool stopped = runner.stopped() || stoppedAsking;
        if (stopped && stopSignal() != 0) {
            result.status = StepStatus::kInterrupted;
            result.note = "the check was interrupted before it";
            outcome.results.push_back(std::move(result));
            continue;
        }
        if (stopped && outcome.aborted.empty()) givenUp = outcome.aborted = abortedRun();
        // The operator's answer about another panel may have ended the run.
        if (settings.confirm && outcome.aborted.empty()) {
            outcome.aborted = settings.confirm->abortedBy();
            if (!outcome.aborted.empty()) givenUp = outcome.aborted;
        }
        bool begun = false;
        if (step.needsErase && !settings.erase) {
            result.status = StepStatus::kSkipped;
            result.note = "needs --erase";
        } else if (!givenUp.empty()) {
            result.status = StepStatus::kNotRun;
            result.note = givenUp;
        } else {
            progress.begin(step);
            begun = true;
            result = runner.run(step, i);
            if (runner.stopped() && stopSignal() == 0) {
                // Cut short by the abort: what it had of its replies is no verdict.
                result.status = StepStatus::kNotRun;
                result.note = givenUp = outcome.aborted = abortedRun();
                result.replies.clear();
                result.problems.clear();
                result.updateReason();
            }
            if (settings.confirm && step.draws && !runner.stopped() && !runner.lost()) {
                // The step's line goes out right before its question.
                settings.confirm->awaitTurn();
                if (settings.confirm->asksBetweenLines()) progress.breakLine();
                const PictureVerdict verdict = settings.confirm->ask({step, runner.expected(), {}});
                recordVerdict(verdict, result);
                stoppedAsking = verdict.kind == PictureVerdict::Kind::kStopped;
                outcome.aborted = settings.confirm->abortedBy();
            }
            silentSteps = result.bytesReceived == 0 ? silentSteps + 1 : 0;
            unknownSteps = runner.lineUnknown() ? unknownSteps + 1 : 0;
            if (!outcome.aborted.empty())
                givenUp = outcome.aborted;
            else if (runner.lost() && !runner.heardAnything())
                // A display that is busy with another client, or turns
                // every client away: no unit was checked.
                givenUp = outcome.error = runner.lostReason() +
                                          " before it answered anything: it may be busy with another client";
            else if (runner.lost())
                givenUp = "the link was lost at step " + std::to_string(step.number) + ": " + runner.lostReason();
            else if (!runner.heardAnything() && !runner.stopped())
                givenUp = kNoAnswerAtAll;
            else if (silentSteps >= kSilentStepsToGiveUp)
                givenUp = "the display has sent nothing since step " + numberAt(i + 1 - silentSteps);
            else if (unknownSteps >= kSilentStepsToGiveUp)
                givenUp = "the line has been in no known state since step " + numberAt(i + 1 - unknownSteps) +
                          ": the marker queries went unanswered";
            else if (settings.stopOnFail && result.status == StepStatus::kFailed)
                givenUp = "--stop-on-fail: step " + std::to_string(step.number) + " failed";
            outcome.silent = givenUp == kNoAnswerAtAll;
        }
        if (step.draws && result.confirmation == Confirmation::kNone &&
            (result.status == StepStatus::kPassed || result.status == StepStatus::kFailed))
            result.confirmation = Confirmation::kOwed;
        if (begun) progress.end(result);
        else progress.notRun(step, result);
        // Earlier steps' replies that came only now: they are those steps'.
        for (const SettledReply& s : result.settled) {
            if (s.step >= outcome.results.size()) continue;
            outcome.results[s.step].settle(s.reply, s.check);
            progress.settled(s, outcome.steps[s.step].number);
        }
        outcome.bytesSent += result.bytesSent;
        outcome.bytesReceived += result.bytesReceived;
        outcome.results.push_back(std::move(result));
        if (!outcome.error.empty()) break;  // no unit to check
    }
    // No unit was checked: what went out is no step's verdict.
    if (!outcome.error.empty()) {
        outcome.steps.clear();
        outcome.results.clear();
    }
    for (const StepResult& r : outcome.results) outcome.eraseWaited += r.eraseWaited;
    outcome.lineTimeSent = int64_t(outcome.bytesSent) * settings.run.frame;
    outcome.elapsed = clock.now() - start;
    return outcome;
}

}  // namespace kelvo_check
