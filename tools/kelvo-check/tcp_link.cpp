/*
 * Opens a TCP connection to a display and hands it over as a link. The attempt runs in two stages,
 * name lookup and then one connection try per address found, and both draw on a single deadline
 * and watch the same stop descriptor. The first address that connects wins; otherwise the result
 * carries an error text, or just the stopped flag when a stop cut a wait short.
 */
#include "tools/kelvo-check/tcp_link.h"

#include "base/visible_text.h"
#include "base/name_lookup.h"
#include "base/wait.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace kelvo_check {
namespace {

using Clock = std::chrono::steady_clock;
using sim::Waited;

}  // namespace

OpenResult TcpLink::open(const std::string& host, const std::string& port, const RunClock& clock, int stopFd) {
    OpenResult result;
    const std::string where = sim::visibleText(host + ":" + port);
    // Fixed once for the whole attempt: if the lookup takes 3 of the 5 seconds, all the addresses
    // together have 2 left.
    const auto deadline = Clock::now() + kConnectLimit;

    std::string why;
    sim::NameLookup lookup;
    if (!lookup.start(host, port, AI_ADDRCONFIG, &why)) {
        result.error = "cannot look " + where + " up: " + why;
        return result;
    }
    switch (lookup.wait({stopFd}, deadline)) {
    case Waited::kStopped: result.stopped = true; return result;
    case Waited::kTimedOut:
    case Waited::kFailed: result.error = "cannot look " + where + " up: no answer in time"; return result;
    case Waited::kReady: break;
    }
    if (lookup.result() != 0) {
        result.error = "cannot look " + where + " up: " + lookup.failure();
        return result;
    }

    // Stands only if the lookup gave an empty list; otherwise each failed address overwrites it,
    // so the final error names the last failure.
    std::string lastError = "no address";
    for (const addrinfo* a = lookup.addresses(); a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = std::strerror(errno);
            continue;
        }
        int error = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            // The socket is non-blocking, so this means the attempt is still under way, not that
            // it failed.
            if (error == EINPROGRESS) {
                const Waited waited = sim::waitWritable(fd, {stopFd}, deadline);
                if (waited == Waited::kStopped) {
                    ::close(fd);
                    result.stopped = true;
                    return result;
                }
                // Writability alone does not mean connected: SO_ERROR holds the outcome and
                // overwrites EINPROGRESS, with 0 for success.
                socklen_t len = sizeof error;
                if (waited == Waited::kTimedOut) error = ETIMEDOUT;
                else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
            }
        }
        if (error == 0) {
            // A query is a few bytes that someone waits for.
            const int one = 1;
            (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // The constructor is private, so std::make_unique could not call it. From here the
            // link owns fd and closes it in its destructor.
            result.link.reset(new TcpLink(clock, stopFd, fd));
            return result;
        }
        ::close(fd);
        lastError = std::strerror(error);
    }
    result.error = "cannot connect to " + where + ": " + lastError;
    return result;
}

TcpLink::TcpLink(const RunClock& clock, int stopFd, int fd) : FdLink(clock, stopFd, Pacing::kNone), socket_(fd) {
    setFd(fd);
}

TcpLink::~TcpLink() { ::close(socket_); }

std::string TcpLink::describeError(int error) const {
    return std::string("the connection to the display failed: ") + std::strerror(error);
}

}  // namespace kelvo_check
