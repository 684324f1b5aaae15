/*
 * Opens the listening socket in its constructor and hands out connections from it afterwards. The
 * constructor resolves the host, keeps the first address that both binds and listens, then asks
 * the socket where it ended up, so an object that exists is one that listens. accept() passes
 * ownership of the new descriptor to its caller, and turnAway() uses accept() to take a connection
 * only to close it.
 */
#include "tools/kelvo-display/tcp_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kelvo_display {
namespace {

// Numeric forms only, so no name lookup holds up the caller. An IPv6 host goes in brackets, which
// keeps its own colons apart from the one before the port.
std::string describeAddress(const sockaddr* sa) {
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    const socklen_t len = sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    getnameinfo(sa, len, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
    const bool v6 = sa->sa_family == AF_INET6;
    return (v6 ? "[" : "") + std::string(host) + (v6 ? "]:" : ":") + port;
}

}  // namespace

TcpListener::TcpListener(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
        throw std::runtime_error("cannot resolve " + host + ": " + gai_strerror(rc));
    std::string lastError = "no usable address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        const int on = 1;
        // Lets a restarted program bind its port again while connections of the previous run are
        // still in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 1) == 0) {
            fd_ = fd;
            break;
        }
        // Read before close(), which may overwrite errno. The last address that failed here is the
        // one the exception explains.
        lastError = std::strerror(errno);
        ::close(fd);
    }
    freeaddrinfo(found);
    if (fd_ < 0) throw std::runtime_error("cannot listen on " + host + ":" + port + ": " + lastError);
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len);
    address_ = describeAddress(reinterpret_cast<sockaddr*>(&bound));
}

TcpListener::~TcpListener() {
    if (fd_ >= 0) ::close(fd_);
}

int TcpListener::accept(std::string* peer) {
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&from), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return -1;
    // A reply is a handful of bytes that someone is waiting for.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (peer) *peer = describeAddress(reinterpret_cast<sockaddr*>(&from));
    return fd;
}

std::string TcpListener::turnAway() {
    std::string peer;
    const int fd = accept(&peer);
    if (fd < 0) return {};
    ::close(fd);
    return peer;
}

}  // namespace kelvo_display
