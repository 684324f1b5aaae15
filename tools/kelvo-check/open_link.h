// The line to the panel that PORT names: the built-in display, a TCP
// connection or a serial device at the check's speed.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_OPEN_LINK_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_OPEN_LINK_H

#include "tools/kelvo-check/open_result.h"
#include "tools/kelvo-check/options.h"

namespace kelvo_check {

// 8N1 at the chosen speed, DTR and RTS raised, as the console sets its port.
sim::LineSettings lineSettings(const Options& options);

OpenResult openLink(const Options& options, const RunClock& clock, int stopFd);

// The panel and the line, for the reports: "tcp:127.0.0.1:5000",
// "19200 baud 8N1, DTR on, RTS on".
std::string describePanel(const Options& options);
std::string describeLine(const Options& options);

}  // namespace kelvo_check

#endif
