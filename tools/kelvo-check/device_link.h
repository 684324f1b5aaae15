// The panel on a serial device, held as the project holds every device
// (sim/line/device_port.h): opened without becoming the controlling
// terminal, locked against other programs, raw, set to the check's speed
// and 8N1 with DTR and RTS raised, and given its own settings back at the
// end.  Input that waited on the device before the check is discarded.  A
// pseudo-terminal paces nothing: its bytes are timed as the line would have
// carried them (fd_link.h).
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_DEVICE_LINK_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_DEVICE_LINK_H

#include "sim/line/device_port.h"
#include "tools/kelvo-check/fd_link.h"
#include "tools/kelvo-check/open_result.h"

namespace kelvo_check {

class DeviceLink : public FdLink {
public:
    static OpenResult open(const std::string& path, const sim::LineSettings& settings, const RunClock& clock,
                           int stopFd);
    void close() override;

private:
    DeviceLink(const RunClock& clock, int stopFd, std::unique_ptr<sim::DevicePort> port, Pacing pacing);
    std::string describeError(int error) const override;
    std::string describeEnd() const override;

    std::unique_ptr<sim::DevicePort> port_;
};

}  // namespace kelvo_check

#endif
