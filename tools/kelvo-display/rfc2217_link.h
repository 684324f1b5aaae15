// The display's line as a serial port shared over the network (RFC 2217):
// one client at a time, as on --listen, but speaking Telnet with the
// COM-PORT-OPTION, so a farm or a CI job reaches the emulated panel as it
// would a real one behind a serial server.  The client's settings become
// the server's UART's, while the panel keeps its own rate and frame
// (--baud, --frame): a client that sets others gets what a panel at its own
// settings makes of it, garbage both ways, as on a real wire
// (sim/line/panel_line.h; said on the status line and in the log).
#ifndef ZADEVAZAD_TOOLS_KELVO_DISPLAY_RFC2217_LINK_H
#define ZADEVAZAD_TOOLS_KELVO_DISPLAY_RFC2217_LINK_H

#include "sim/line/panel_line.h"
#include "sim/line/rfc2217_server.h"
#include "tools/kelvo-display/link.h"
#include "tools/kelvo-display/tcp_listener.h"

#include <optional>
#include <string>
#include <vector>

namespace kelvo_display {

class Rfc2217Link : public Link {
public:
    // Listens at once; throws std::runtime_error saying what failed.
    // `panel`: the panel's own rate and frame.
    Rfc2217Link(const std::string& host, const std::string& port, const sim::LineSettings& panel);
    ~Rfc2217Link() override;

    void start(LinkEvents& events) override;
    std::string state() const override;
    std::string place() const override;
    sim::LineSettings lineSettings() const override;
    const char* logLabel() const override { return "rfc2217"; }
    bool up() const override { return client_ >= 0; }
    int watch(pollfd* fds, bool takeBytes, bool haveReplies) override;
    void handle(const pollfd* fds, std::string& replies, LinkEvents& events) override;
    void send(std::string& replies, LinkEvents& events) override;
    Clock::time_point nextCheck() const override;
    std::size_t owedReplyBound() const override;
    std::size_t queuedReplyBytes() const override { return line_.waiting() + wire_.size(); }

private:
    void acceptClient(LinkEvents& events);
    void refuseClient(LinkEvents& events);
    void readClient(LinkEvents& events);
    void closeClient(const std::string& why, LinkEvents& events);
    // Moves what the client's UART has read by now onto the wire, and
    // writes what the socket takes.
    void release(LinkEvents& events);
    void followSettings(LinkEvents& events);
    bool garbled() const;

    TcpListener listener_;
    int client_ = -1;
    std::string peer_;
    std::optional<sim::rfc2217::ServerSession> session_;
    sim::PanelLine line_;        // the replies wait here for their time on the line
    std::vector<uint8_t> wire_;  // encoded, for the socket
};

}  // namespace kelvo_display

#endif
