/*
 * Moves bytes through a descriptor that is expected not to block. What put cannot write at once
 * stays in outgoing_, and wait sends it on while it collects input. Once lost_ is set it stays
 * set: nothing more is written, and wait reports the loss with the reason kept in lostReason_.
 */
#include "tools/kelvo-check/fd_link.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kelvo_check {
namespace {

// One read's worth; a peer that floods is read no faster than this per wait.
constexpr std::size_t kReadChunk = 4096;

}  // namespace

// The times go unused: bytes leave as soon as the descriptor takes them.
void FdLink::put(std::string_view bytes, Nanos, Nanos) {
    outgoing_.append(bytes);
    if (!lost_) lost_ = !flush();
}

// False when the link is gone.
bool FdLink::flush() {
    while (!outgoing_.empty()) {
        const ssize_t n = ::write(fd_, outgoing_.data(), outgoing_.size());
        if (n > 0) {
            outgoing_.erase(0, std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // A write that returns 0 sets no errno, so EIO stands in.
        lostReason_ = describeError(n < 0 ? errno : EIO);
        return false;
    }
    return true;
}

bool FdLink::readSome(std::vector<Arrival>& arrived) {
    uint8_t buffer[kReadChunk];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            const Nanos at = clock_.now();
            for (ssize_t i = 0; i < n; ++i) arrived.push_back({buffer[i], at});
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        lostReason_ = n == 0 ? describeEnd() : describeError(errno);
        return false;
    }
}

LinkState FdLink::wait(Nanos until, std::vector<Arrival>& arrived) {
    const std::size_t before = arrived.size();
    for (;;) {
        if (lost_) return LinkState::kLost;
        const Nanos left = until - clock_.now();
        // A time already past becomes a zero timeout, so input that is waiting is still collected.
        const auto ns = std::max<int64_t>(left.count(), 0);
        const timespec timeout{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
        // POLLOUT is asked for only while bytes are queued; otherwise a writable descriptor would
        // wake ppoll at once, again and again.
        pollfd p[2] = {{stopFd_, POLLIN, 0}, {fd_, short(POLLIN | (outgoing_.empty() ? 0 : POLLOUT)), 0}};
        const int rc = ::ppoll(p, 2, &timeout, nullptr);
        if (rc < 0 && errno != EINTR) {
            lostReason_ = describeError(errno);
            lost_ = true;
            continue;
        }
        // A stop goes before the link's own events, so input ready at the same moment stays
        // unread.
        if (rc > 0 && p[0].revents) return LinkState::kStopped;
        if (rc > 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const std::size_t had = arrived.size();
            // One chunk is read per pass, so bytes sent before a hang-up are handed over before
            // the loss is reported.
            lost_ = !readSome(arrived);
            // A hang-up with nothing left to read (a tty can say EAGAIN then).
            if (!lost_ && arrived.size() == had && (p[1].revents & (POLLHUP | POLLERR))) {
                lostReason_ = describeEnd();
                lost_ = true;
            }
        }
        if (!lost_ && rc > 0 && (p[1].revents & POLLOUT)) lost_ = !flush();
        if (lost_) continue;
        // An interrupted ppoll also ends up here and goes round again with the time left worked
        // out afresh.
        if (arrived.size() > before || clock_.now() >= until) return LinkState::kOpen;
    }
}

}  // namespace kelvo_check
