// The check as JUnit XML for a CI server, in one layout whatever the number
// of panels, so that a CI trend holds when a station adds one: a test suite
// per panel, named by its unit (else "panel-2"), and a test case per step,
// named by the step's id with its group as the class ("graphics",
// "graphics.line-replace"); each suite and case with its own time and its
// start to the millisecond.  A failed step is a <failure> with its reasons,
// a step not run or cut short by a signal an <error>, a step not asked for
// <skipped>; a panel that could not be checked has one case, "run.start",
// with its <error>.  The panel, line and limits are the suite's properties.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_JUNIT_REPORT_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_JUNIT_REPORT_H

#include "tools/kelvo-check/step_result.h"

#include <string>
#include <vector>

namespace kelvo_check {

std::string junitReport(const RunOutcome& run);

}  // namespace kelvo_check

#endif
