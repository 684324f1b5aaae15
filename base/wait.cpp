/*
 * Sleeps in one ppoll loop over the stops and the descriptor together. The stops fill the front of
 * the array and the descriptor follows, so the results can be checked stops first. Each round
 * works out the time left again from the fixed deadline.
 */
#include "base/wait.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace sim {
namespace {

constexpr std::size_t kMaxStops = 4;

}  // namespace

Waited waitFor(int fd, short events, std::span<const int> stops, WaitClock::time_point deadline,
               short* revents) {
    if (revents) *revents = 0;
    pollfd p[1 + kMaxStops];
    nfds_t count = 0;
    for (const int stop : stops) {
        if (stop >= 0 && count < kMaxStops) p[count++] = {stop, POLLIN, 0};
    }
    // Also the index of fd's own entry, when it has one.
    const nfds_t stopCount = count;
    if (fd >= 0) p[count++] = {fd, events, 0};
    for (;;) {
        timespec timeout{};
        const timespec* bound = nullptr;
        bool last = false;  // a look at a deadline that has come: what is there still counts
        if (deadline != kNoDeadline) {
            const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - WaitClock::now()).count();
            // A passed deadline leaves the timeout at zero, so ppoll looks once and returns; a
            // negative timeout would fail with EINVAL.
            last = ns <= 0;
            // With 2.5 s left, ns is 2'500'000'000: tv_sec 2, tv_nsec 500'000'000.
            if (!last) timeout = {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
            bound = &timeout;
        }
        const int ready = ::ppoll(p, count, bound, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Waited::kFailed;
        }
        if (ready == 0) {
            if (last) return Waited::kTimedOut;
            continue;  // the deadline, which the next look sees
        }
        for (nfds_t i = 0; i < stopCount; ++i) {
            if (p[i].revents) return Waited::kStopped;
        }
        if (fd >= 0 && p[stopCount].revents) {
            if (revents) *revents = p[stopCount].revents;
            return Waited::kReady;
        }
    }
}

}  // namespace sim
