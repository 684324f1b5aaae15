// The futex system call on a 32-bit atomic word: a sleep that a wake between
// the caller's last look and its sleep ends at once (the kernel compares the
// word before it sleeps), and a wake that costs nothing when nobody sleeps
// (the callers keep a flag of their own for that).  Both are
// async-signal-safe: the interrupt entry uses them from signal context.
#ifndef ZADEVAZAD_BASE_FUTEX_H
#define ZADEVAZAD_BASE_FUTEX_H

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace sim::futex {

static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free,
              "the futex call sleeps on the word itself");

// Sleeps while `word` holds `seen`, until `deadline` on the steady clock
// (CLOCK_MONOTONIC, which steady_clock reads on Linux), or without an end
// when `deadline` is time_point::max().  Returns at once when the word has
// moved, and early on a wake or a signal: the caller always looks again.
inline void waitUntil(std::atomic<uint32_t>& word, uint32_t seen, std::chrono::steady_clock::time_point deadline) {
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
        return;
    }
    const int64_t ns = std::max<int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count(), 0);
    const timespec at{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
    // The bitset form takes an absolute time: a sleep that a signal cut short
    // resumes towards the same moment, and no clock is read to get there.
    syscall(SYS_futex, &word, FUTEX_WAIT_BITSET_PRIVATE, seen, &at, nullptr, FUTEX_BITSET_MATCH_ANY);
}

inline void wakeOne(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace sim::futex

#endif
