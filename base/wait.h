// The one way a thread of the project waits on a descriptor: until it is
// readable or writable, a deadline comes, or the stop (a descriptor that
// becomes readable: a pipe that a signal handler writes, an eventfd that
// another thread signals).  The wait sleeps in the kernel; an interrupt
// (EINTR) is waited through toward the same deadline, so a stream of
// signals cannot stretch it.
#ifndef ZADEVAZAD_BASE_WAIT_H
#define ZADEVAZAD_BASE_WAIT_H

#include <poll.h>

#include <chrono>
#include <initializer_list>
#include <span>

namespace sim {

enum class Waited {
    kReady,     // the descriptor has what was asked for (or hung up, or failed: the next call on it says so)
    kStopped,   // a stop descriptor is readable; it is left as it is (not read)
    kTimedOut,  // the deadline came
    kFailed,    // the wait itself failed (errno says why)
};

using WaitClock = std::chrono::steady_clock;
inline constexpr WaitClock::time_point kNoDeadline = WaitClock::time_point::max();

// Waits until `fd` has one of `events` (POLLIN, POLLOUT), one of `stops` is
// readable, or `deadline`.  `fd` -1 waits for the stop and the deadline
// alone; a stop of -1 is none.  The stop wins when both are there.  A
// deadline that has already come still gets one look (a deadline of now()
// asks what is there).  With `revents`, what poll() found on `fd` (0 unless
// kReady).
Waited waitFor(int fd, short events, std::span<const int> stops, WaitClock::time_point deadline,
               short* revents = nullptr);
inline Waited waitFor(int fd, short events, std::initializer_list<int> stops, WaitClock::time_point deadline,
                      short* revents = nullptr) {
    return waitFor(fd, events, std::span<const int>(stops.begin(), stops.size()), deadline, revents);
}

inline Waited waitReadable(int fd, std::initializer_list<int> stops, WaitClock::time_point deadline) {
    return waitFor(fd, POLLIN, stops, deadline);
}
inline Waited waitWritable(int fd, std::initializer_list<int> stops, WaitClock::time_point deadline) {
    return waitFor(fd, POLLOUT, stops, deadline);
}
// Sleeps until `deadline`; true when the stop came first.
inline bool sleepUnlessStopped(std::initializer_list<int> stops, WaitClock::time_point deadline) {
    return waitFor(-1, 0, stops, deadline) == Waited::kStopped;
}

}  // namespace sim

#endif
