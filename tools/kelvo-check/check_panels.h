// The run: every PORT's panel checked at once, each on a thread of its own
// at its own line's pace, so that one slow or dead panel holds up none; a
// single panel is a run of one.  Each panel's link is opened, its steps run
// and its link closed; a panel whose port cannot be opened is an outcome
// too (it could not run, and why).  Progress goes to `out`: a first line
// naming what is checked and by whom, then with one panel its steps as they
// run, with several each step's lines whole and prefixed with the panel
// ("panel 2 (A17): "); the run's last line (lastLine()) is the caller's, for
// after the reports are written.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_CHECK_PANELS_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_CHECK_PANELS_H

#include "tools/kelvo-check/link.h"
#include "tools/kelvo-check/options.h"
#include "tools/kelvo-check/step_result.h"

#include <cstdio>

namespace kelvo_check {

class ConfirmPrompt;

// `prompt` is null without --confirm.
RunOutcome checkPanels(const Options& options, const RunClock& clock, ConfirmPrompt* prompt, std::FILE* out);

// How a panel is named among several: "panel 2 (A17)", by its unit or else
// its place.
std::string panelLabel(const Options& panel, std::size_t index);

}  // namespace kelvo_check

#endif
