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

std::string junitReport(const CheckOutcome& outcome);
// Several panels: one test suite per panel.
std::string junitReports(const std::vector<const CheckOutcome*>& outcomes);

}  // namespace kelvo_check

#endif
