// The CPU's interrupt entry on the program's thread, in real time.
//
// A POSIX signal sent to the program's thread stands for the INTR pin: its
// handler acknowledges the PIC and calls the vector's handler, as the CPU
// does between two instructions.  Everything it runs is async-signal-safe:
// the chip lock is a futex, the handler's port accesses change chip state
// only, and a wake of the line is an atomic and an eventfd or futex call.
// It serves the requests pending at the PIC and returns; it never runs the
// line and never calls a far end.
//
// Every thread that the programs start blocks the signal (sim::startThread);
// one that arrives on another thread all the same (sent from outside to a
// thread that did not block it) is passed on to the program's thread.
//
// A port access on the program's thread is one step: an entry that arrives
// during it is deferred to its end (cheaper than blocking the signal around
// every access, which would take two system calls each).  The program's
// idle, which takes its interrupts itself (see RealTimePc::idle), enters
// through deliverHere() instead of the signal.
#ifndef ZADEVAZAD_SIM_PC_INTERRUPT_ENTRY_H
#define ZADEVAZAD_SIM_PC_INTERRUPT_ENTRY_H

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <vector>

#include "sim/pc/machine.h"
#include "sim/pc/program_wake.h"

namespace sim {

class LineKeeper;

class InterruptEntry {
public:
    // `line` is woken when the line held a frame back for the CPU.
    InterruptEntry(Machine& machine, ProgramWake& programWake, LineKeeper& line);
    ~InterruptEntry();
    InterruptEntry(const InterruptEntry&) = delete;
    InterruptEntry& operator=(const InterruptEntry&) = delete;

    // The calling thread becomes the program's, and the signal leads here.
    void start();
    // The signal no longer leads here (a spurious one is then ignored).
    void stopTaking();
    bool started() const { return started_.load(std::memory_order_acquire); }
    bool onProgramThread() const;

    // Any thread, any context: the CPU is to enter soon.
    void request();

    // The program's thread, around a port access or a step of the lines:
    // an entry meanwhile waits for the end.  begin gives whether this access
    // is the outermost one.
    bool beginAccess();
    void endAccess(bool outermost);

    // CLI and STI on the program's thread: the signal is held back.
    void block();
    void unblock();

    // The program's thread, outside any access, interrupts enabled: enters
    // now, without the signal (the CPU leaves its HLT for the interrupt).
    void deliverHere();

    // True on the program's thread while the entry runs there.
    bool inEntry() const { return running_ != 0; }

    std::vector<double> takeLatencySamples();

    // The signal's handler.
    static void onSignal(int);
    // Installs it (once per process; start() does too).  A program that may
    // be sent the signal before its PC starts installs it first thing: the
    // signal's default action would end the process.
    static void installSignalHandler();

private:
    void enter();
    void serve();
    void raiseSignal();

    Machine& machine_;
    ProgramWake& programWake_;
    LineKeeper& line_;
    pthread_t program_{};
    pid_t processId_ = 0;
    pid_t programTid_ = 0;
    std::atomic<bool> started_{false};
    std::atomic<bool> pending_{false};
    bool blocked_ = false;  // program thread only, outside the entry
    volatile sig_atomic_t running_ = 0;
    volatile sig_atomic_t inAccess_ = 0;
    volatile sig_atomic_t deferred_ = 0;
    std::unique_ptr<float[]> latency_;
    std::atomic<size_t> latencyCount_{0};
};

}  // namespace sim

#endif
