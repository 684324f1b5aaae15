/*
 * Sleeps until a time on the run's clock, and returns true early when the stop descriptor has an
 * event.
 */
#include "tools/kelvo-check/link.h"

#include <poll.h>

#include <cerrno>

namespace kelvo_check {

bool sleepUntilStop(const RunClock& clock, Nanos until, int stopFd) {
    for (;;) {
        const Nanos left = until - clock.now();
        if (left <= Nanos(0)) return false;
        const auto ns = left.count();
        const timespec timeout{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
        pollfd p{stopFd, POLLIN, 0};
        const int rc = ::ppoll(&p, 1, &timeout, nullptr);
        if (rc > 0) return true;
        // After EINTR the loop works out the remaining time afresh, so signals do not lengthen the
        // sleep.
        if (rc < 0 && errno != EINTR) return false;
    }
}

}  // namespace kelvo_check
