// The PC run step by step, for tests: no threads.  The test's thread keeps
// the line (every port access, and advance(), run it up to the machine's
// time, which moves only when the test says so) and enters handlers with
// deliverInterrupts() where it chooses.  The line is exact: no frame ever
// waits for the CPU or is forgiven lateness.
#ifndef ZADEVAZAD_SIM_PC_STEPPED_PC_H
#define ZADEVAZAD_SIM_PC_STEPPED_PC_H

#include <functional>

#include "sim/pc/pc.h"

namespace sim {

class SteppedPc : public Pc {
public:
    SteppedPc() = default;

    // Makes this the PC that the platform door reaches.
    void start() { activate(); }

    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t value) override;
    void cli() override { machine_.setInterruptsEnabled(false); }
    void sti() override { machine_.setInterruptsEnabled(true); }
    // Nothing moves while the test's own thread waits: the test moves time.
    void idle() override { sti(); }
    // Runs the clock hook first: a test can act while the program waits on
    // the clock.
    uint32_t millis() override;
    bool inInterruptEntry() const override { return inEntry_; }

    // Runs the lines `by` further, event by event.
    void advance(Nanos by);
    // Enters the handlers of the requests pending (while interrupts are
    // enabled); gives how many ran.
    int deliverInterrupts();
    Nanos now() const { return now_; }
    void setClockHook(std::function<void()> hook) { clockHook_ = std::move(hook); }

    // The chips, for tests of the protocol between the CPU and the line.
    Machine& machine() { return machine_; }

private:
    std::function<void()> lineWake() override { return [] {}; }
    void runLinesTo(Nanos to);

    Nanos now_{0};
    bool inEntry_ = false;
    std::function<void()> clockHook_;
};

}  // namespace sim

#endif
