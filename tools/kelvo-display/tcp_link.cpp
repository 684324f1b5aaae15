#include "tools/kelvo-display/tcp_link.h"

#include "channel/comm.h"
#include "sim/wire/line_timing.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvo_display {
namespace {

constexpr std::size_t kReadChunk = 4096;

}  // namespace

TcpLink::TcpLink(const std::string& host, const std::string& port) : listener_(host, port) {}

TcpLink::~TcpLink() {
    if (client_ >= 0) ::close(client_);
}

void TcpLink::start(LinkEvents& events) { events.note("listening on " + listener_.address()); }

// The address while waiting: the status line is cut to the terminal's
// width, and the port that --listen 0 picked must stay in sight.
std::string TcpLink::state() const {
    return client_ >= 0 ? "connected: " + peer_ : "waiting for a connection on " + listener_.address();
}

std::string TcpLink::place() const { return listener_.address(); }

// A null-modem cable over TCP has no rate: the log times it as the
// console's own line.
sim::LineSettings TcpLink::lineSettings() const { return sim::consoleLineAt(COMM_BAUD); }

// While a client is served, the listener is watched too, so that a second
// one is turned away at once rather than left waiting.
int TcpLink::watch(pollfd* fds, bool takeBytes, bool haveReplies) {
    fds[0] = {listener_.fd(), POLLIN, 0};
    fds[1] = {-1, 0, 0};
    if (client_ >= 0) fds[1] = {client_, short((takeBytes ? POLLIN : 0) | (haveReplies ? POLLOUT : 0)), 0};
    return 2;
}

void TcpLink::handle(const pollfd* fds, std::string& replies, LinkEvents& events) {
    if (client_ >= 0 && fds[1].fd == client_) {
        if (fds[1].revents & POLLOUT) send(replies, events);
        if (client_ >= 0 && (fds[1].revents & POLLIN)) readClient(events);
        // Reset or gone both ways while not being read: nobody is left
        // to take the replies owed.
        else if (client_ >= 0 && (fds[1].revents & (POLLHUP | POLLERR)))
            closeClient("connection lost to " + peer_, events);
    }
    if (fds[0].revents & POLLIN) {
        if (client_ < 0) acceptClient(events);
        else refuseClient(events);
    }
}

void TcpLink::acceptClient(LinkEvents& events) {
    client_ = listener_.accept(&peer_);
    if (client_ >= 0) events.lineUp("connection from " + peer_);
}

void TcpLink::refuseClient(LinkEvents& events) {
    const std::string peer = listener_.turnAway();
    if (!peer.empty())
        events.noteOnce(kSecondClientRefused,
                        "refused a second connection from " + peer + ": the display is serving " + peer_);
}

void TcpLink::readClient(LinkEvents& events) {
    uint8_t buf[kReadChunk];
    const ssize_t n = ::read(client_, buf, sizeof buf);
    if (n == 0) return closeClient("connection closed by " + peer_, events);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return;
        return closeClient("connection lost: " + std::string(std::strerror(errno)), events);
    }
    events.bytesArrived(buf, std::size_t(n));
}

// The display stays as it is: a new connection finds the same screen.
void TcpLink::closeClient(const std::string& why, LinkEvents& events) {
    ::close(client_);
    client_ = -1;
    events.lineDown(why);
}

void TcpLink::send(std::string& replies, LinkEvents& events) {
    if (client_ < 0 || replies.empty()) return;
    const ssize_t n = ::write(client_, replies.data(), replies.size());
    if (n > 0) replies.erase(0, std::size_t(n));
    else if (n < 0 && errno != EAGAIN && errno != EINTR)
        closeClient("connection lost: " + std::string(std::strerror(errno)), events);
}

}  // namespace kelvo_display
