// The display's line over TCP: one client at a time, a second one turned
// away at once; each connection is a new line.
#ifndef ZADEVAZAD_TOOLS_KELVO_DISPLAY_TCP_LINK_H
#define ZADEVAZAD_TOOLS_KELVO_DISPLAY_TCP_LINK_H

#include "tools/kelvo-display/link.h"
#include "tools/kelvo-display/tcp_listener.h"

#include <string>

namespace kelvo_display {

// Reply bytes owed to the client (sent to its socket's buffer or not yet
// due) above which nothing more is read from it: a client that does not
// read its replies is held back by TCP's own flow control.  Well below the
// display's own bound (ReplyQueue::kMaxBytes), which one more chunk read
// (at most about six reply bytes for each byte read) cannot reach, so no
// reply is ever dropped here.
inline constexpr std::size_t kMaxOwedReplyBytes = 64 * 1024;

class TcpLink : public Link {
public:
    // Listens at once; throws std::runtime_error saying what failed.
    TcpLink(const std::string& host, const std::string& port);
    ~TcpLink() override;

    void start(LinkEvents& events) override;
    std::string state() const override;
    std::string place() const override;
    sim::LineSettings lineSettings() const override;
    const char* logLabel() const override { return "tcp"; }
    bool up() const override { return client_ >= 0; }
    int watch(pollfd* fds, bool takeBytes, bool haveReplies) override;
    void handle(const pollfd* fds, std::string& replies, LinkEvents& events) override;
    void send(std::string& replies, LinkEvents& events) override;
    std::size_t owedReplyBound() const override { return kMaxOwedReplyBytes; }

private:
    void acceptClient(LinkEvents& events);
    void refuseClient(LinkEvents& events);
    void readClient(LinkEvents& events);
    void closeClient(const std::string& why, LinkEvents& events);

    TcpListener listener_;
    int client_ = -1;
    std::string peer_;
};

}  // namespace kelvo_display

#endif
