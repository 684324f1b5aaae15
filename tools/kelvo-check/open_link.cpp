/*
 * Chooses the link class by options.kind and hands it the run's clock and the stop descriptor.
 * Opening and describing the line both take their speed through lineSettings, so the reports name
 * the settings that a serial link was opened with.
 */
#include "tools/kelvo-check/open_link.h"

#include "base/visible_text.h"
#include "sim/line/line_trace.h"
#include "sim/wire/line_timing.h"
#include "tools/kelvo-check/builtin_link.h"
#include "tools/kelvo-check/device_link.h"
#include "tools/kelvo-check/rfc2217_link.h"
#include "tools/kelvo-check/tcp_link.h"

namespace kelvo_check {

sim::LineSettings lineSettings(const Options& options) { return sim::consoleLineAt(options.baud); }

OpenResult openLink(const Options& options, const RunClock& clock, int stopFd) {
    switch (options.kind) {
    case PortKind::kBuiltIn: {
        OpenResult result;
        // Nothing can fail here, so error stays empty; the other kinds return what their own open
        // gives.
        result.link = std::make_unique<BuiltInLink>(clock, stopFd, sim::frameTimeOf(lineSettings(options)));
        return result;
    }
    case PortKind::kTcp: return TcpLink::open(options.host, options.tcpPort, clock, stopFd);
    case PortKind::kRfc2217:
        return Rfc2217Link::open(options.host, options.tcpPort, lineSettings(options), clock, stopFd);
    case PortKind::kDevice: return DeviceLink::open(options.port, lineSettings(options), clock, stopFd);
    }
    return {};
}

std::string describePanel(const Options& options) {
    if (options.kind == PortKind::kBuiltIn) return "display (the built-in emulator)";
    // PORT is text from the command line and goes into the reports, hence visibleText.
    return sim::visibleText(options.port);
}

std::string describeLine(const Options& options) { return sim::describeSettings(lineSettings(options)); }

}  // namespace kelvo_check
