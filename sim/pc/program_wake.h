// What ends the program's halt (the PC's HLT): a word that the program's
// thread sleeps on with the futex call, so that a wake that comes between
// its last look and its sleep ends the sleep at once.
//
// Two counts: `events` are what end a halt (an interrupt entry, an explicit
// wake of the program); the word also moves for the line's kicks while the
// program keeps the line in its halt, which only make it look at the line
// again.  Every call is async-signal-safe (atomics and one system call at
// most), and a wake costs a system call only while the program sleeps.
#ifndef ZADEVAZAD_SIM_PC_PROGRAM_WAKE_H
#define ZADEVAZAD_SIM_PC_PROGRAM_WAKE_H

#include <atomic>
#include <chrono>
#include <cstdint>

#include "base/futex.h"

namespace sim {

class ProgramWake {
public:
    // Any thread, any context: someone wants the program out of its halt.
    void event() {
        events_.fetch_add(1);
        bump();
    }
    // The program's own thread (its interrupt entry): the same, without the
    // wake, since the thread is awake; a sleep that the entry's signal cut
    // short finds the word moved when the kernel resumes it.
    void eventHere() {
        events_.fetch_add(1);
        word_.fetch_add(1);
    }
    // Any thread, any context: the program is to look again (only while it
    // sleeps in its halt).
    void bump() {
        word_.fetch_add(1);
        if (halted_.load()) futex::wakeOne(word_);
    }
    // Any thread, any context, for an interrupt request that the caller has
    // recorded first: true when the program sleeps in its halt (or is about
    // to, or has just woken), which it then leaves and looks for the request
    // before it runs on; false when only the signal reaches it.  With the
    // request recorded before this look and the halt ended before the
    // program's own look (both in one order), no request falls between.
    bool wakeIfHalted() {
        if (!halted_.load()) return false;
        bump();
        return true;
    }

    uint32_t events() const { return events_.load(); }
    uint32_t word() const { return word_.load(); }

    // The program's thread: sleeps while the word is `seen`, at most until
    // `deadline` (time_point::max(): until woken).  The caller looks for an
    // interrupt request afterwards (see wakeIfHalted).
    void halt(uint32_t seen, std::chrono::steady_clock::time_point deadline) {
        halted_.store(true);
        futex::waitUntil(word_, seen, deadline);
        halted_.store(false);
    }

private:
    std::atomic<uint32_t> word_{0};
    std::atomic<uint32_t> events_{0};
    std::atomic<bool> halted_{false};
};

}  // namespace sim

#endif
