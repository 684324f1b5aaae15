// TCP peers for the far-end tests, all on the loopback address: one that
// accepts, one whose listen queue is full (connections get no answer), and
// a free port where nobody listens.
#ifndef ZADEVAZAD_TESTS_LINE_TCP_PEER_H
#define ZADEVAZAD_TESTS_LINE_TCP_PEER_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace sim::test {

inline sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A listening socket on 127.0.0.1; port 0 takes a free one.
struct ListeningPeer {
    int fd = -1;
    int port = 0;

    explicit ListeningPeer(int backlog = 4, int atPort = 0) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = loopback(atPort);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0) {
            ::close(fd);
            fd = -1;
            return;
        }
        socklen_t size = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        port = ntohs(a.sin_port);
    }
    ~ListeningPeer() {
        if (fd >= 0) ::close(fd);
    }
    ListeningPeer(const ListeningPeer&) = delete;
    ListeningPeer& operator=(const ListeningPeer&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(port); }

    // The next connection, or -1 after `limit`.
    int accept(std::chrono::milliseconds limit) const {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(limit.count())) <= 0) return -1;
        return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
};

// A non-blocking connection attempt to `port`; whether it was made within `limit`.
inline bool connectsWithin(int port, std::chrono::milliseconds limit, int* kept = nullptr) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a = loopback(port);
    bool made = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (!made && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 1;
        socklen_t size = sizeof error;
        made = poll(&p, 1, int(limit.count())) > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
               error == 0;
    }
    if (made && kept) *kept = fd;
    else ::close(fd);
    return made;
}

// A listen queue of one, filled by a connection nobody accepts: what comes
// next gets no answer at all, as behind a firewall that drops.  `ready` is
// false where the kernel answers anyway.
struct BlackHole {
    ListeningPeer peer{0};
    int filler = -1;
    bool ready = false;

    BlackHole() {
        if (peer.fd < 0 || !connectsWithin(peer.port, std::chrono::milliseconds(1000), &filler)) return;
        ready = !connectsWithin(peer.port, std::chrono::milliseconds(300));
    }
    ~BlackHole() {
        if (filler >= 0) ::close(filler);
    }
    BlackHole(const BlackHole&) = delete;
    BlackHole& operator=(const BlackHole&) = delete;
};

// A port on 127.0.0.1 that nobody listens on (taken from the kernel and let go).
inline int freePort() {
    ListeningPeer peer;
    return peer.port;
}

}  // namespace sim::test

#endif
