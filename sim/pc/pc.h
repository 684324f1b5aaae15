// The PC that this machine lacks, as the platform door reaches it: the CPU's
// port I/O, interrupt flag, HLT and vectors, over the chips of machine.h and
// the lines of line_runner.h.  SteppedPc (tests: the test decides when the
// line moves and when interrupts enter) and RealTimePc (the programs) are
// the two ways to run it.
//
// ---- Who runs what, in real time -------------------------------------------
// Every thread the programs start, what it may lock, and in which order
// (a lock further down the list is never held while one further up is taken):
//
//  1. The program's thread (the one that called RealTimePc::start) runs the
//     system's code.  Its port accesses take the chip lock for one step.
//     Through the interrupt entry (interrupt_entry.h: a POSIX signal on this
//     thread, deferred to the end of a port access) it runs a vector's
//     handler; the entry takes only the chip lock, allocates nothing, calls
//     no far end, and wakes the line with async-signal-safe calls.  While it
//     idles in the PC's HLT (idle()) it may keep the line itself: it then
//     holds the line lock, runs the due steps and takes their interrupts
//     without the signal.
//  2. The line clock (line_keeper.h) keeps the line whenever the program
//     does not: line lock, then chip lock for each step, released before
//     it calls a far end.  It waits only on its timer and its wake, never
//     on a file, a device, a socket or a name lookup.
//  3. The far ends' own threads, each taking only its own locks and reaching
//     the line by its wake (LineKeeper::kick): "far end" (a socket's or a
//     device's I/O), "name lookup" (a TCP peer's host name), "far end
//     opening" (an end made on the port's first use), "line trace" (the
//     trace's writer), "picture writer", "far end teardown" (the end of a
//     run), and the live view's "view listener", "view worker" and "view
//     lookup" (sim/view).  A name lookup and a view lookup may be left to
//     finish on their own; they hold only what they share with no one.
//  4. The platform's threads (platform/linux): "signals", which takes the
//     ending and job-control signals and starts the end of the run, and
//     "keys", which reads the console ahead of the program; they reach the
//     program by RealTimePc::wakeProgram.
//  kelvo-display and kelvo-check run no simulated PC: one thread each, with
//  the picture writer, the live view's threads and a name lookup beside it.
// Lock order: line lock → chip lock; a far end's own locks are taken with
// neither held by the caller, except that the line keeper calls far ends
// with the line lock held.  Every thread but the program's blocks the
// interrupt signal (sim/threads/start_thread.h).
//
// ---- The end of a run --------------------------------------------------------
// F10, the end of the input and every ending signal take one path, on the
// program's thread, at a safe point (a door call where DOS would look at
// Ctrl+Break): the terminal is given back, the program releases its port,
// then shutDown() stops the line clock (bounded: it never blocks), stops
// the line for good and closes every far end (each within
// LineEnd::kCloseBound; what a stuck device or file still holds up in a
// far end's teardown is left behind after a short bound).  Only when the
// program does not reach a safe point in time does another thread call
// powerOff(), which freezes the chips first, so that nothing the program
// does any more reaches a line.  platform/linux/shutdown.h has the bounds.
#ifndef ZADEVAZAD_SIM_PC_PC_H
#define ZADEVAZAD_SIM_PC_PC_H

#include <cstdint>
#include <memory>

#include "sim/pc/line_runner.h"
#include "sim/pc/machine.h"
#include "sim/wire/line_end.h"

namespace sim {

class Pc {
public:
    virtual ~Pc();
    Pc(const Pc&) = delete;
    Pc& operator=(const Pc&) = delete;

    // Fits a UART at COM1..COM4 (index 0..3), before the PC starts.
    // With a far end that is open already:
    Uart8250& fitUart(int com, std::unique_ptr<LineEnd> farEnd);
    // With a far end made when the program first writes one of the UART's
    // registers; a port never used holds nothing.
    Uart8250& fitUart(int com, FarEndFactory openFarEnd);

    // The CPU, as the platform door uses it.
    virtual uint8_t in(uint16_t port) = 0;
    virtual void out(uint16_t port, uint8_t value) = 0;
    virtual void cli() = 0;
    virtual void sti() = 0;
    // STI and HLT: returns after an interrupt entry, or after a short bound
    // (the PC's timer tick), whichever comes first.
    virtual void idle() = 0;
    virtual uint32_t millis() = 0;
    Handler getVector(uint8_t vector) { return machine_.getVector(vector); }
    void setVector(uint8_t vector, Handler handler) { machine_.setVector(vector, handler); }
    bool interruptsEnabled() const { return machine_.interruptsEnabled(); }
    // True on the program's thread while its interrupt entry runs there.
    virtual bool inInterruptEntry() const = 0;

    IoBus& bus() { return machine_.bus(); }
    Pic8259& pic() { return machine_.pic(); }
    Uart8250* uart(int com) { return machine_.uart(com); }
    // Null until the far end is open.
    LineEnd* farEnd(int com) { return lines_.farEnd(com); }

    // The PC that the platform door and the BIOS's handlers reach.
    static Pc* active();

protected:
    Pc();
    // Makes this the active PC.
    void activate();
    // What far ends call to have the line look again.
    virtual std::function<void()> lineWake() = 0;

    Machine machine_;
    LineRunner lines_{machine_};
};

}  // namespace sim

#endif
