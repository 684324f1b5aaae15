#include "base/non_blocking_sink.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace sim {
namespace {

// A description of our own of what `fd` leads to; -1 where there is none.  A
// FIFO without a reader refuses it (ENXIO): its writes would fail anyway.
int openOwnDescription(int fd) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool writable(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
}

}  // namespace

NonBlockingSink::NonBlockingSink(int fd) : fd_(fd) {
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0) return;  // kPlain: EBADF from every write
    if (S_ISSOCK(st.st_mode)) {
        kind_ = Kind::kSocket;
        return;
    }
    // A terminal is opened anew whatever the fd's own mode (the console's
    // input is read-only, and its terminal still gets the paste switch); a
    // pipe only where this fd may write it.
    const bool terminal = S_ISCHR(st.st_mode) && ::isatty(fd);
    if (!terminal && !(S_ISFIFO(st.st_mode) && writable(fd))) return;
    own_ = openOwnDescription(fd);
    kind_ = own_ >= 0 ? Kind::kOwnDescription : Kind::kRoomFirst;
}

NonBlockingSink::~NonBlockingSink() {
    if (own_ >= 0) ::close(own_);
}

ssize_t NonBlockingSink::writeSome(const char* data, size_t size) const noexcept {
    switch (kind_) {
        case Kind::kOwnDescription:
            return ::write(own_, data, size);
        case Kind::kSocket:
            return ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        case Kind::kPlain:
            return ::write(fd_, data, size);
        case Kind::kRoomFirst: {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLOUT | POLLERR | POLLHUP))) {
                errno = EAGAIN;
                return -1;
            }
            // A pipe that polls writable has room for PIPE_BUF bytes at least.
            return ::write(fd_, data, std::min(size, size_t(PIPE_BUF)));
        }
    }
    return -1;
}

NonBlockingSink::Result NonBlockingSink::write(std::string_view bytes, std::span<const int> wakeFds,
                                               Clock::time_point deadline) const noexcept {
    Result result;
    constexpr size_t kMaxWakes = 4;
    pollfd p[1 + kMaxWakes];
    const size_t wakes = std::min(wakeFds.size(), kMaxWakes);
    for (size_t i = 0; i < wakes; ++i) p[1 + i] = {wakeFds[i], POLLIN, 0};
    // A terminal refuses a non-blocking write also while another thread's
    // write to it is under way (a far end's notice on standard error),
    // although poll() finds room: after such a refusal the next look comes
    // a millisecond later instead of at once.
    bool roomFound = false;

    while (result.written < bytes.size()) {
        const ssize_t n = writeSome(bytes.data() + result.written, bytes.size() - result.written);
        if (n > 0) {
            result.written += static_cast<size_t>(n);
            roomFound = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            result.outcome = Outcome::kRefused;
            result.error = n == 0 ? EIO : errno;
            return result;
        }
        int timeout = -1;
        if (deadline != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                result.outcome = Outcome::kTimedOut;
                return result;
            }
            timeout = static_cast<int>(std::min<int64_t>(left.count(), INT_MAX));
        }
        p[0] = {kind_ == Kind::kOwnDescription ? own_ : fd_, POLLOUT, 0};
        const bool pause = roomFound;
        pollfd* first = pause ? p + 1 : p;
        const int ready = ::poll(first, (pause ? 0 : 1) + wakes, pause ? 1 : timeout);
        if (ready < 0 && errno != EINTR) {
            result.outcome = Outcome::kRefused;
            result.error = errno;
            return result;
        }
        for (size_t i = 0; ready > 0 && i < wakes; ++i) {
            if (p[1 + i].revents) {
                result.outcome = Outcome::kWoken;
                return result;
            }
        }
        roomFound = !pause && ready > 0 && p[0].revents != 0;
    }
    return result;
}

}  // namespace sim
