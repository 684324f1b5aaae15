// The display's line as a serial port shared over the network (RFC 2217):
// one client at a time, as on --listen, but speaking Telnet with the
// COM-PORT-OPTION, so a farm or a CI job reaches the emulated panel as it
// would a real one behind a serial server.  The client's settings become
// the line's: replies leave at its baud rate, and a frame other than the
// display's 8N1 makes both sides read garbage, as on a real wire (said on
// the status line and in the log).
#ifndef ZADEVAZAD_TOOLS_KELVO_DISPLAY_RFC2217_LINK_H
#define ZADEVAZAD_TOOLS_KELVO_DISPLAY_RFC2217_LINK_H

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
    Rfc2217Link(const std::string& host, const std::string& port);
    ~Rfc2217Link() override;

    void start(LinkEvents& events) override;
    std::string state() const override;
    std::string place() const override { return listener_.address() + " (RFC 2217)"; }
    sim::LineSettings lineSettings() const override;
    const char* logLabel() const override { return "rfc2217"; }
    bool up() const override { return client_ >= 0; }
    int watch(pollfd* fds, bool takeBytes, bool haveReplies) override;
    void handle(const pollfd* fds, std::string& replies, LinkEvents& events) override;
    void send(std::string& replies, LinkEvents& events) override;
    Clock::time_point nextCheck() const override;
    std::size_t owedReplyBound() const override;
    std::size_t queuedReplyBytes() const override { return paced_.size() + wire_.size(); }

private:
    void acceptClient(LinkEvents& events);
    void refuseClient(LinkEvents& events);
    void readClient(LinkEvents& events);
    void closeClient(const std::string& why, LinkEvents& events);
    // Moves the replies that are due at the line's rate onto the wire, and
    // writes what the socket takes.
    void release(LinkEvents& events);
    void followSettings(LinkEvents& events);
    bool garbled() const;

    TcpListener listener_;
    int client_ = -1;
    std::string peer_;
    std::optional<sim::rfc2217::ServerSession> session_;
    std::vector<uint8_t> paced_;  // replies waiting for their time on the line
    std::vector<uint8_t> wire_;   // encoded, for the socket
    Clock::time_point nextByteAt_{};
};

}  // namespace kelvo_display

#endif
