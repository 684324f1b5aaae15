// The lock around the simulated chips' state (bus, PIC, UARTs, vectors and
// the CPU's place in the interrupt protocol).
//
// The interrupt entry takes it in signal context, so it is built from an
// atomic and the futex system call only, both async-signal-safe; a pthread
// mutex promises nothing there.  The interrupted code never holds it (a port
// access or a line step on the program's thread defers the entry to its end),
// so the entry only ever waits for another thread's short step.
#ifndef ZADEVAZAD_SIM_PC_CHIP_LOCK_H
#define ZADEVAZAD_SIM_PC_CHIP_LOCK_H

#include <atomic>
#include <chrono>
#include <cstdint>

#include "base/futex.h"

namespace sim {

class ChipLock {
public:
    void lock() {
        uint32_t expected = kFree;
        if (state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire)) return;
        // Contended: mark that someone sleeps, then sleep until it is free.
        if (expected != kContended) expected = state_.exchange(kContended, std::memory_order_acquire);
        while (expected != kFree) {
            futex::waitUntil(state_, kContended, std::chrono::steady_clock::time_point::max());
            expected = state_.exchange(kContended, std::memory_order_acquire);
        }
    }
    void unlock() {
        if (state_.exchange(kFree, std::memory_order_release) == kContended) futex::wakeOne(state_);
    }

private:
    enum : uint32_t { kFree = 0, kLocked = 1, kContended = 2 };
    std::atomic<uint32_t> state_{kFree};
};

class ChipLockGuard {
public:
    explicit ChipLockGuard(ChipLock& lock) : lock_(lock) { lock_.lock(); }
    ~ChipLockGuard() { lock_.unlock(); }
    ChipLockGuard(const ChipLockGuard&) = delete;
    ChipLockGuard& operator=(const ChipLockGuard&) = delete;

private:
    ChipLock& lock_;
};

}  // namespace sim

#endif
