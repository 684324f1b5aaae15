// The PC that this machine lacks, as the platform door reaches it: the CPU's
// port I/O, interrupt flag, HLT and vectors, over the chips of machine.h and
// the lines of line_runner.h.  SteppedPc (tests: the test decides when the
// line moves and when interrupts enter) and RealTimePc (the programs) are
// the two ways to run it.
//
// Every thread the programs start, what it may lock and in which order, and
// the story of a run's end: docs/threads.md.
#ifndef ZADEVAZAD_SIM_PC_PC_H
#define ZADEVAZAD_SIM_PC_PC_H

#include <cstdint>
#include <memory>

#include "sim/pc/active_cpu.h"
#include "sim/pc/line_runner.h"
#include "sim/pc/machine.h"
#include "sim/wire/line_end.h"

namespace sim {

class Pc : public CpuPorts {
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

    // The CPU, as the platform door uses it.  Each door that touches the
    // chips (ports, vectors) is one step under the CPU's discipline, which
    // Machine keeps for every one of them (see machine.h).
    uint8_t in(uint16_t port) override = 0;
    void out(uint16_t port, uint8_t value) override = 0;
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

    // The chips and far ends themselves, past the chip lock and the line's
    // keeper: for tests that step the PC on their own thread, or look once
    // it is still.  No program's path uses them.
    IoBus& busForTests() { return machine_.busForTests(); }
    Pic8259& picForTests() { return machine_.picForTests(); }
    Uart8250* uartForTests(int com) { return machine_.uartForTests(com); }
    // Null until the far end is open.
    LineEnd* farEndForTests(int com) { return lines_.farEndForTests(com); }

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
