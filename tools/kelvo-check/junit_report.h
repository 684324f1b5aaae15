// The check as JUnit XML for a CI server: one test suite per group, one
// test case per step.  A failed step is a <failure> with its reasons, a step
// not run or cut short by a signal an <error>, a step not asked for
// <skipped>; the panel, line and limits are the suites' properties.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_JUNIT_REPORT_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_JUNIT_REPORT_H

#include "tools/kelvo-check/step_result.h"

#include <string>
#include <vector>

namespace kelvo_check {

// One panel: a test suite per group.  Several: one test suite per panel.
std::string junitReport(const RunOutcome& run);

}  // namespace kelvo_check

#endif
