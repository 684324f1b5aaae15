// What ends the program's idle (the PC's HLT): a word that the program's
// thread sleeps on with the futex call, so that a wake that comes between
// its last look and its sleep ends the sleep at once.
//
// Every bump is async-signal-safe (an atomic and one system call at most):
// the interrupt entry bumps it from signal context, other threads from
// anywhere.  Two counts: `events` are what end an idle (an interrupt entry,
// an explicit wake of the program); the word also moves for the line's
// kicks while the program keeps the line in its idle, which only make it
// look at the line again.
#ifndef ZADEVAZAD_SIM_PC_PROGRAM_WAKE_H
#define ZADEVAZAD_SIM_PC_PROGRAM_WAKE_H

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "sim/wire/line_end.h"

namespace sim {

class ProgramWake {
public:
    // An interrupt entry ran, or someone wants the program out of its idle.
    void event() {
        events_.fetch_add(1);
        bump();
    }
    // The program is to look again (only while it sleeps in its idle).
    void bump() {
        word_.fetch_add(1);
        if (sleeping_.load()) syscall(SYS_futex, &word_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }

    uint32_t events() const { return events_.load(); }
    uint32_t word() const { return word_.load(); }

    // The program's thread: sleeps while the word is `seen`, at most `bound`
    // (Nanos::max(): until woken).
    void sleep(uint32_t seen, Nanos bound) {
        if (bound <= Nanos(0)) return;
        timespec ts{time_t(bound.count() / 1'000'000'000), long(bound.count() % 1'000'000'000)};
        sleeping_.store(true);
        syscall(SYS_futex, &word_, FUTEX_WAIT_PRIVATE, seen, bound == Nanos::max() ? nullptr : &ts, nullptr, 0);
        sleeping_.store(false);
    }

private:
    static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free,
                  "the futex call sleeps on the word itself");
    std::atomic<uint32_t> word_{0};
    std::atomic<uint32_t> events_{0};
    std::atomic<bool> sleeping_{false};
};

}  // namespace sim

#endif
