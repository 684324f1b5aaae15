/*
 * Carries one connection's bytes over a socket, with a bounded wait before each recv() or send(),
 * neither of which blocks. A request goes through awaitRequest(), beginHead(), the library's calls
 * of read(), then endHead(); outside a head read() fails. Received bytes sit in buffer_ between
 * begin_ and end_, and those a head did not use stay there for the next request. A head over its
 * limits mutes write() but not sendRaw(), while a failed send stops both for good.
 */
#include "sim/view/connection_stream.h"

#include "base/wait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim::view {
namespace {

using Clock = std::chrono::steady_clock;

// No wait of a connection lasts longer, whatever deadline it is given.
constexpr auto kLongestWait = std::chrono::seconds(60);

// Waits for `events` on `fd` until `deadline`: the events seen, or 0 when the time is up.
short waitFor(int fd, short events, Clock::time_point deadline) {
    short seen = 0;
    // The cap applies to far deadlines too: one 90 seconds away gives 0 after 60, which callers
    // take for their time being up. Outcomes other than ready or timed out become POLLERR, which
    // is not 0, so fill() and sendSome() go on to the socket call and learn the state from it.
    switch (sim::waitFor(fd, events, {}, std::min(deadline, Clock::now() + kLongestWait), &seen)) {
        case sim::Waited::kReady: return seen;
        case sim::Waited::kTimedOut: return 0;
        default: return POLLERR;
    }
}

void ipAndPort(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        // An IPv4 client of a dual-stack socket, in the form it knows itself by.
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr))
            inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    // Set even for another address family, where it becomes empty and the port keeps the caller's
    // value.
    ip = text;
}

}  // namespace

ConnectionStream::ConnectionStream(int fd, const Limits& limits) : fd_(fd), limits_(limits) {}

// A hang-up or an error also counts as true, so that the following read() meets the end of the
// connection. Bytes left over from the previous head answer at once, without a wait.
bool ConnectionStream::awaitRequest(std::chrono::milliseconds idle) {
    return buffered() > 0 || (waitFor(fd_, POLLIN, Clock::now() + idle) & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// The buffer is left alone because it may already hold the start of this head. writeFailed_ is not
// cleared either: after a failed send the client may have part of an answer, and nothing sensible
// can follow it.
void ConnectionStream::beginHead() {
    inHead_ = true;
    headBytes_ = 0;
    headLines_ = 0;
    headDeadline_ = Clock::now() + limits_.headTime;
    headRefusal_ = 0;
    muted_ = false;
}

void ConnectionStream::endHead() { inHead_ = false; }

ConnectionStream::Fill ConnectionStream::fill(Clock::time_point deadline) {
    // Drops whatever is still buffered, so read() calls this only with an empty buffer and
    // linger() only when the bytes no longer matter.
    begin_ = end_ = 0;
    for (;;) {
        const short seen = waitFor(fd_, POLLIN, deadline);
        if (seen == 0) return Fill::TimedOut;
        const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (n > 0) {
            end_ = std::size_t(n);
            return Fill::Data;
        }
        // A result of 0 is the client's orderly close. EAGAIN can follow a poll() that reported
        // data, so it waits again, against the same deadline.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) return Fill::End;
    }
}

ssize_t ConnectionStream::cutHead(int status) {
    inHead_ = false;
    headRefusal_ = status;
    // Whatever the library answers to the half-read head stays unsent.
    muted_ = true;
    return -1;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
    if (!inHead_) return -1;
    if (buffered() == 0) {
        switch (fill(headDeadline_)) {
        case Fill::End: return 0;
        case Fill::TimedOut: return cutHead(headBytes_ > 0 ? 408 : 0);
        case Fill::Data: break;
        }
    }
    // Tested before copying, and the copy is capped at what is left of the budget: with a limit of
    // 100 and 90 taken, at most 10 more are handed out, and the cut comes when a further read has
    // data. No newline so far means the request line itself is too long, hence 414 and not 431.
    if (headBytes_ >= limits_.headBytes) return cutHead(headLines_ == 0 ? 414 : 431);
    const std::size_t n = std::min({size, buffered(), limits_.headBytes - headBytes_});
    std::memcpy(ptr, &buffer_[begin_], n);
    begin_ += n;
    headBytes_ += n;
    headLines_ += std::size_t(std::count(ptr, ptr + n, '\n'));
    if (headLines_ > limits_.headLines) return cutHead(431);
    return ssize_t(n);
}

ssize_t ConnectionStream::sendSome(const char* ptr, std::size_t size) {
    // Starts anew with each call, so it limits the time without progress and not the whole
    // transfer; a slow client that keeps taking bytes is kept.
    const auto deadline = Clock::now() + limits_.writeTime;
    while (!writeFailed_) {
        const short seen = waitFor(fd_, POLLOUT, deadline);
        if (seen == 0) break;
        // MSG_NOSIGNAL turns a write to a closed connection into an error here; otherwise SIGPIPE
        // would by default end the process.
        const ssize_t n = ::send(fd_, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) return n;
        if (errno != EAGAIN && errno != EINTR) break;
    }
    writeFailed_ = true;
    return -1;
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
    return muted_ || writeFailed_ ? -1 : sendSome(ptr, size);
}

bool ConnectionStream::sendRaw(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = sendSome(bytes.data(), bytes.size());
        if (n < 0) return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

void ConnectionStream::linger(std::chrono::milliseconds limit, std::size_t maxBytes) {
    ::shutdown(fd_, SHUT_WR);
    const auto deadline = Clock::now() + limit;
    // The deadline covers all rounds together, so a trickling client cannot stretch it. The byte
    // limit is checked between rounds and may be passed by less than one buffer: with 5000
    // allowed, two full reads of 4096 end the loop at 8192.
    for (std::size_t drained = 0; drained < maxBytes;) {
        if (fill(deadline) != Fill::Data) break;
        drained += buffered();
    }
    begin_ = end_ = 0;
}

bool ConnectionStream::is_readable() const {
    if (!inHead_) return false;
    pollfd p{fd_, POLLIN, 0};
    return buffered() > 0 || ::poll(&p, 1, 0) > 0;
}

bool ConnectionStream::is_writable() const {
    if (muted_ || writeFailed_) return false;
    // Asks only about hang-up, not about room to send: a full send buffer still counts as
    // writable, and the wait for room is left to sendSome(). A client that closed just its sending
    // side counts as gone.
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) ipAndPort(address, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) ipAndPort(address, ip, port);
}

}  // namespace sim::view
