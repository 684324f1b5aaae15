// The panel behind a TCP connection (kelvo-display, or a serial server in
// front of a real panel).  The name is looked up and the connection made
// within kConnectLimit, each wait ending at a stop.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_TCP_LINK_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_TCP_LINK_H

#include "tools/kelvo-check/fd_link.h"
#include "tools/kelvo-check/open_result.h"

#include <chrono>

namespace kelvo_check {

class TcpLink : public FdLink {
public:
    static constexpr std::chrono::seconds kConnectLimit{5};

    static OpenResult open(const std::string& host, const std::string& port, const RunClock& clock, int stopFd);
    ~TcpLink() override;

private:
    TcpLink(const RunClock& clock, int stopFd, int fd);
    std::string describeError(int error) const override;
    std::string describeEnd() const override { return "the display closed the connection"; }

    int socket_;
};

}  // namespace kelvo_check

#endif
