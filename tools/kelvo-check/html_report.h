// The check's report as one HTML page beside the pictures' files
// (expected_pictures.h), which opens from disk: the verdict and a table of
// the steps at the top (a step whose replies passed and whose picture is
// still owed said so, not as passed), then per step what it sends and
// checks, the commands as the line trace decodes them, the picture the
// panel should show after it (for a step that draws), and the replies
// expected and received with their latency.  Every text is escaped and the
// page allows no script, so nothing a panel sends can act in the browser.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_HTML_REPORT_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_HTML_REPORT_H

#include "tools/kelvo-check/expected_pictures.h"
#include "tools/kelvo-check/step_result.h"

#include <string>
#include <vector>

namespace kelvo_check {

// The summary's colours, by verdict (the browser test looks for them).
inline constexpr const char* kPassColour = "#2e7d32";
inline constexpr const char* kFailColour = "#c62828";
inline constexpr const char* kInterruptedColour = "#ef6c00";

// One panel: its summary, its steps.  Several: a summary row each at the
// top, every step once with what it sends and checks and its picture
// (every panel's are the same), then each panel's part: its results, linked
// to the steps.  Headlined by the run's verdict.
std::string htmlReport(const RunOutcome& run, const std::vector<ExpectedPicture>& pictures);
std::string htmlReport(const std::vector<const CheckOutcome*>& panels, int signal = 0,
                       const std::vector<ExpectedPicture>& pictures = {});

}  // namespace kelvo_check

#endif
