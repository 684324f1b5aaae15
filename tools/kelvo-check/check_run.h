// The whole check: the chosen steps in order, each through the step runner,
// with progress as it goes.  A step that needs --erase is skipped without
// it.  A panel that has sent nothing at all by the end of the first step is
// given up at once, its headline saying so; once the link is lost, or the
// panel has sent nothing for kSilentStepsToGiveUp steps in a row, or has
// left the line in no known state (a marker query unanswered) for as many,
// the steps left are not run (and count as failed), so that a dead panel is
// a verdict in seconds.  A link lost before the panel sent anything (a
// display busy with another client turns the check away) is a check that
// could not run, with no steps.  A signal
// ends the step under way and the check, the steps left interrupted.  With
// --confirm the operator's answer about a step's picture is part of its
// verdict, and quitting (or the end of the answers, on this panel or
// another) ends the step under way at once, it and the steps after it not
// run.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_CHECK_RUN_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_CHECK_RUN_H

#include "tools/kelvo-check/progress.h"
#include "tools/kelvo-check/step_runner.h"

#include <set>

namespace kelvo_check {

class PanelQuestions;

struct CheckSettings {
    RunSettings run;
    bool erase = false;
    bool stopOnFail = false;
    StepChoice only;  // empty: every step
    PanelQuestions* confirm = nullptr;  // --confirm: asks about the picture after each step that draws
};

inline constexpr int kSilentStepsToGiveUp = 3;
inline constexpr const char* kNoAnswerAtAll = "no answer from the display at all";

// The steps that `settings` chooses, in the plan's order (chooseSteps()).
std::vector<Step> chosenSteps(const CheckSettings& settings);

// Runs them; the outcome's panel and line are for the caller to fill in.
CheckOutcome runCheck(Link& link, const RunClock& clock, const CheckSettings& settings, Progress& progress);

}  // namespace kelvo_check

#endif
