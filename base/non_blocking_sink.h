// Writing to a descriptor that the process shares with the shell that
// started it (standard output and error, the terminal) without ever being
// kept waiting, and without changing that descriptor's flags: O_NONBLOCK
// belongs to the open file description, which the shell would then find
// non-blocking too.  So, by what the descriptor leads to:
//  - a pipe, a FIFO or a terminal is opened anew (/proc/self/fd/N) into a
//    description of this process's own, which is non-blocking;
//  - a socket is sent to with MSG_DONTWAIT, which is non-blocking per call;
//  - a file or any other device is written as it is: its writes do not wait
//    on a reader.
// Where no description of its own can be had (no /proc), a write goes out
// only when poll() finds room, and at most PIPE_BUF bytes of it: as much as a
// pipe then takes without waiting.
#ifndef ZADEVAZAD_BASE_NON_BLOCKING_SINK_H
#define ZADEVAZAD_BASE_NON_BLOCKING_SINK_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

namespace sim {

class NonBlockingSink {
public:
    using Clock = std::chrono::steady_clock;

    // Decides how to write `fd` and opens what that takes; `fd` stays the
    // caller's.  An fd that is not open gives EBADF on every write.
    explicit NonBlockingSink(int fd);
    ~NonBlockingSink();
    NonBlockingSink(const NonBlockingSink&) = delete;
    NonBlockingSink& operator=(const NonBlockingSink&) = delete;

    // One write that never waits: the count written, or -1 with errno
    // (EAGAIN: no room now).  Async-signal-safe: a signal handler may call it.
    ssize_t writeSome(const char* data, size_t size) const noexcept;

    // How a write() of many bytes ended.
    enum class Outcome {
        kAll,       // everything went out
        kWoken,     // a wake fd became readable while waiting for room
        kTimedOut,  // the deadline came while waiting for room
        kRefused,   // the descriptor refused (errno in `error`)
    };
    struct Result {
        size_t written = 0;
        Outcome outcome = Outcome::kAll;
        int error = 0;
    };
    // Writes `bytes`, waiting for room as long as none of `wakeFds` is
    // readable and `deadline` has not come (Clock::time_point::max(): no
    // deadline).  Interrupts (EINTR) are waited through.
    Result write(std::string_view bytes, std::span<const int> wakeFds,
                 Clock::time_point deadline = Clock::time_point::max()) const noexcept;

private:
    enum class Kind { kOwnDescription, kSocket, kPlain, kRoomFirst };

    int fd_;
    int own_ = -1;  // the description of our own, for kOwnDescription
    Kind kind_ = Kind::kPlain;
};

}  // namespace sim

#endif
