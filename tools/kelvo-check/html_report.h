// The check's report as one HTML page that opens from disk alone: the
// verdict and a table of the steps at the top, then per step what it sends
// and checks, the commands as the line trace decodes them, the picture the
// panel should show after it (a PNG in a data: URI), and the replies
// expected and received with their latency.  Every text is escaped and the
// page allows no script, so nothing a panel sends can act in the browser.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_HTML_REPORT_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_HTML_REPORT_H

#include "tools/kelvo-check/step_result.h"

#include <string>
#include <vector>

namespace kelvo_check {

// The summary's colours, by verdict (the browser test looks for them).
inline constexpr const char* kPassColour = "#2e7d32";
inline constexpr const char* kFailColour = "#c62828";
inline constexpr const char* kInterruptedColour = "#ef6c00";

std::string htmlReport(const CheckOutcome& outcome);
// Several panels: a summary row each at the top, then each panel's part.
std::string htmlReports(const std::vector<const CheckOutcome*>& outcomes);

}  // namespace kelvo_check

#endif
