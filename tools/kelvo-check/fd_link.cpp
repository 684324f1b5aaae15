#include "tools/kelvo-check/fd_link.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kelvo_check {
namespace {

// One read's worth; a peer that floods is read no faster than this per wait.
constexpr std::size_t kReadChunk = kReceiveBurst;  // a read never exceeds the credit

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
        const Nanos now = clock_.now();
        const std::size_t credit = pace_.canEnd(now, kReadChunk);
        if (credit == 0) return true;
        const ssize_t n = ::read(fd_, buffer, credit);
        if (n > 0) {
            pace_.take(now, std::size_t(n));
            for (ssize_t i = 0; i < n; ++i)
                arrived.push_back({buffer[i], pacing_ == Pacing::kByKernel ? now : arrivals_.next(now)});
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
        const Nanos now = clock_.now();
        // Nothing more is read before the line can have carried it.
        const bool mayRead = pace_.canEnd(now, 1) > 0;
        const Nanos wake = mayRead ? until : std::min(until, pace_.nextEndAt(now));
        const auto ns = std::max<int64_t>((wake - now).count(), 0);
        const timespec timeout{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
        const short events = short((mayRead ? POLLIN : 0) | (outgoing_.empty() ? 0 : POLLOUT));
        // A hang-up is noticed once reading may go on; until then the
        // descriptor is left out, so that it cannot wake the wait at once.
        pollfd p[2] = {{stopFd_, POLLIN, 0}, {events ? fd_ : -1, events, 0}};
        const int rc = ::ppoll(p, 2, &timeout, nullptr);
        if (rc < 0 && errno != EINTR) {
            lostReason_ = describeError(errno);
            lost_ = true;
            continue;
        }
        if (rc > 0 && p[0].revents) return LinkState::kStopped;
        if (rc > 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const std::size_t had = arrived.size();
            lost_ = !readSome(arrived);
            // A hang-up with nothing left to read (a tty can say EAGAIN then).
            if (!lost_ && mayRead && arrived.size() == had && (p[1].revents & (POLLHUP | POLLERR))) {
                lostReason_ = describeEnd();
                lost_ = true;
            }
        }
        if (!lost_ && rc > 0 && (p[1].revents & POLLOUT)) lost_ = !flush();
        if (lost_) continue;
        if (arrived.size() > before || clock_.now() >= until) return LinkState::kOpen;
    }
}

}  // namespace kelvo_check
