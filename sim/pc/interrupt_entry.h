// The CPU's interrupt entry on the program's thread, in real time.
//
// A POSIX signal sent to the program's thread stands for the INTR pin: its
// handler acknowledges the PIC and calls the vector's handler, as the CPU
// does between two instructions.  Everything it runs is async-signal-safe:
// the device lock is a futex, the handler's port accesses change chip state
// only, and a wake of the line clock is a write to an eventfd.  It serves
// the requests pending at the PIC and returns; it never runs the line.
//
// A port access on the program's thread is one step: an entry that arrives
// during it is deferred to its end (cheaper than blocking the signal around
// every access, which would take two system calls each).
#ifndef ZADEVAZAD_SIM_PC_INTERRUPT_ENTRY_H
#define ZADEVAZAD_SIM_PC_INTERRUPT_ENTRY_H

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <vector>

namespace sim {

class Pc;

class InterruptEntry {
public:
    explicit InterruptEntry(Pc& pc);
    ~InterruptEntry();

    // The calling thread becomes the program's.
    void start();
    bool started() const { return started_.load(std::memory_order_acquire); }
    bool onProgramThread() const;

    // Any thread, any context: the CPU is to enter soon.
    void request();

    // The program's thread, around a port access.  begin gives whether this
    // access is the outermost one.
    bool beginAccess();
    void endAccess(bool outermost);

    // CLI and STI on the program's thread: the signal is held back.
    void block();
    void unblock();

    // STI and HLT on the program's thread.
    void idle();

    // From the signal's arrival to the return of the entry.
    bool inHandler() const { return inHandler_.load(std::memory_order_acquire); }

    std::vector<double> takeLatencySamples();

    // The signal's handler, and its body.
    static void onSignal(int);
    void enter();

private:
    void raiseSignal();

    Pc& pc_;
    pthread_t program_{};
    pid_t processId_ = 0;
    pid_t programTid_ = 0;
    std::atomic<bool> started_{false};
    std::atomic<bool> pending_{false};
    std::atomic<bool> inHandler_{false};
    // How many handlers the entry has run: idle() sleeps only while it has
    // not moved since the previous idle() returned, so an interrupt that
    // comes between the caller's last poll and the sleep ends it at once.
    std::atomic<uint32_t> entries_{0};
    static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free,
                  "idle() sleeps on the count as a futex word");
    uint32_t idleSeen_ = 0;
    bool blocked_ = false;  // program thread only, outside the entry
    volatile sig_atomic_t inAccess_ = 0;
    volatile sig_atomic_t deferred_ = 0;
    std::unique_ptr<float[]> latency_;
    std::atomic<size_t> latencyCount_{0};
};

}  // namespace sim

#endif
