#include "sim/line/tcp_end.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

int connectTo(const std::string& host, const std::string& port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        error = gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = list; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
        error = std::strerror(errno);
        ::close(fd);
        fd = -1;
    }
    freeaddrinfo(list);
    if (fd >= 0) {
        int one = 1;  // one keystroke is one small segment: send it now
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

}  // namespace

TcpEnd::TcpEnd(std::string name, const std::string& host, const std::string& port) : name_(std::move(name)) {
    std::string error;
    fd_ = connectTo(host, port, error);
    if (fd_ < 0) {
        std::fprintf(stderr, "%s: cannot connect to %s:%s: %s; the line leads nowhere\n", name_.c_str(), host.c_str(),
                     port.c_str(), error.c_str());
        return;
    }
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    open_ = true;
    io_ = std::thread([this] { run(); });
}

TcpEnd::~TcpEnd() {
    if (io_.joinable()) {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        uint64_t one = 1;
        (void)!write(wakeFd_, &one, sizeof one);
        io_.join();
    }
    if (fd_ >= 0) ::close(fd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool TcpEnd::connected() const {
    std::lock_guard lock(mu_);
    return open_;
}

void TcpEnd::attach(std::function<void()> wake) {
    std::lock_guard lock(mu_);
    wake_ = std::move(wake);
}

void TcpEnd::fromUart(uint8_t byte, Nanos) {
    std::lock_guard lock(mu_);
    if (!open_) return;
    outgoing_.push_back(byte);
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
}

std::optional<uint8_t> TcpEnd::toUart(Nanos) {
    std::lock_guard lock(mu_);
    if (incoming_.empty()) return std::nullopt;
    uint8_t byte = incoming_.front();
    incoming_.pop_front();
    return byte;
}

uint8_t TcpEnd::modemLines() const {
    std::lock_guard lock(mu_);
    return open_ ? uint8_t(kModemCts | kModemDsr | kModemDcd) : 0;
}

void TcpEnd::disconnect(const char* why) {
    std::lock_guard lock(mu_);
    if (!open_) return;
    open_ = false;
    outgoing_.clear();
    std::fprintf(stderr, "%s: %s; the line leads nowhere now\n", name_.c_str(), why);
}

// The socket's own thread: never blocks the line clock, which only touches
// the two queues.
void TcpEnd::run() {
    std::vector<uint8_t> sending;
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (!open_) return;
            sending.insert(sending.end(), outgoing_.begin(), outgoing_.end());
            outgoing_.clear();
            if (stopping_) break;
        }
        pollfd fds[2] = {{fd_, short(POLLIN | (sending.empty() ? 0 : POLLOUT)), 0}, {wakeFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            disconnect(std::strerror(errno));
            return;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            (void)!read(wakeFd_, &count, sizeof count);
        }
        if (fds[0].revents & POLLIN) {
            uint8_t buf[4096];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                disconnect(n == 0 ? "the peer closed the connection" : std::strerror(errno));
                return;
            }
            if (n > 0) {
                std::function<void()> wake;
                {
                    std::lock_guard lock(mu_);
                    incoming_.insert(incoming_.end(), buf, buf + n);
                    wake = wake_;
                }
                if (wake) wake();
            }
        } else if (fds[0].revents & (POLLERR | POLLHUP)) {
            disconnect("the connection broke");
            return;
        }
        if (!sending.empty() && (fds[0].revents & POLLOUT)) {
            ssize_t n = send(fd_, sending.data(), sending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                disconnect(std::strerror(errno));
                return;
            }
            if (n > 0) sending.erase(sending.begin(), sending.begin() + n);
        }
    }
    flushOnStop(sending);
}

// What the UART has already put on the wire belongs to the peer even when
// the program ends right after it: give the socket a bounded moment for it.
void TcpEnd::flushOnStop(std::vector<uint8_t>& sending) {
    constexpr int kFlushLimitMs = 2000;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFlushLimitMs);
    while (!sending.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, int(left.count())) <= 0) continue;
        ssize_t n = send(fd_, sending.data(), sending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EINTR && errno != EAGAIN) return;
        if (n > 0) sending.erase(sending.begin(), sending.begin() + n);
    }
}

}  // namespace sim
