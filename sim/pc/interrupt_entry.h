// The CPU's interrupt entry on the program's thread, in real time.
//
// A POSIX signal sent to the program's thread stands for the INTR pin: its
// handler acknowledges the PIC and calls the vector's handler, as the CPU
// does between two instructions.  Everything it runs is async-signal-safe:
// the chip lock is a futex, the handler's port accesses change chip state
// only, and a wake of the line is an atomic and at most one futex call.
// It serves the requests pending at the PIC and returns; it never runs the
// line and never calls a far end.
//
// Every thread that the programs start blocks the signal (sim::startThread);
// one that arrives on another thread all the same (sent from outside to a
// thread that did not block it) is passed on to the program's thread.
//
// A step of the program's thread that takes the chip lock (Machine's door
// rule) is one step for the entry: an entry that arrives during it is
// deferred to its end (cheaper than blocking the signal around every
// access, which would take two system calls each).
//
// The signal is the way in only where nothing cheaper reaches the CPU: a
// request raised by the program's own step is taken right after that step,
// and a request for a program that sleeps in its halt wakes it to take the
// request itself (deliverHere), as the PC leaves its HLT for the interrupt.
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

class InterruptEntry : public CpuDiscipline {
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

    // Any thread, any context: INTR is high, the CPU is to enter.  On the
    // program's thread after a step of its own (interrupts on) it enters at
    // once; a program asleep in its halt is woken to enter itself; otherwise
    // the signal goes.
    void request();
    // A request that waits for the program's thread to take it, with
    // interrupts on: what a program leaving its halt looks for.
    bool entryWaits() const { return pending_.load() && machine_.interruptsEnabled(); }

    // The steps of the program's thread that take the chip lock keep an
    // entry out until their end: CpuDiscipline (machine.h).

    // CLI and STI on the program's thread: the signal is held back.  Inside
    // the entry they change nothing here: the signal stays blocked there
    // until the entry returns, which puts back the mask of the code it
    // interrupted.
    void block();
    void unblock();

    // The program's thread, outside any step, interrupts enabled: enters
    // now, without the signal (the CPU leaves its HLT for the interrupt).
    void deliverHere();

    // True on the program's thread while the entry runs there.
    bool inEntry() const { return running_ != 0; }

    // Before start(): each request's latency, from INTR's rise to its
    // handler, is kept from now on (room for a million samples, taken here;
    // the entry itself allocates nothing).  Without it the entry reads no
    // clock for it.
    void keepLatencySamples();
    std::vector<double> takeLatencySamples();

    // The signal's handler.
    static void onSignal(int);
    // Installs it (once per process; start() does too).  A program that may
    // be sent the signal before its PC starts installs it first thing: the
    // signal's default action would end the process.
    static void installSignalHandler();

private:
    // A step of the program's thread ended with an entry deferred.
    void enterDeferred() override;
    void enter();
    void serve();
    void raiseSignal();

    Machine& machine_;
    ProgramWake& programWake_;
    LineKeeper& line_;
    pid_t processId_ = 0;
    pid_t programTid_ = 0;
    std::atomic<bool> pending_{false};
    bool blocked_ = false;  // program thread only: CLI outside the entry
    volatile sig_atomic_t running_ = 0;
    std::unique_ptr<float[]> latency_;
    std::atomic<size_t> latencyCount_{0};
};

}  // namespace sim

#endif
