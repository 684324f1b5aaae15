// An eventfd used as a wake: a write raises its count and makes it readable,
// a read empties it (a timerfd that went off empties alike).  Both are
// async-signal-safe, and neither can block on a descriptor made with
// EFD_NONBLOCK; a failure only means that a wake is already pending or that
// the descriptor is gone, so it is not reported.
#ifndef ZADEVAZAD_BASE_EVENT_FD_H
#define ZADEVAZAD_BASE_EVENT_FD_H

#include <unistd.h>

#include <cstdint>

namespace sim {

inline void signalEventFd(int fd) {
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

inline void drainEventFd(int fd) {
    uint64_t count;
    (void)!::read(fd, &count, sizeof count);
}

}  // namespace sim

#endif
