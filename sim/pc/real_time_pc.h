// The PC in real time, for the programs: interrupts arrive asynchronously
// between any two steps of the program, and the lines run at their rate by
// the wall clock (see docs/threads.md for who runs what, and the end of a run).
#ifndef ZADEVAZAD_SIM_PC_REAL_TIME_PC_H
#define ZADEVAZAD_SIM_PC_REAL_TIME_PC_H

#include <chrono>
#include <mutex>
#include <vector>

#include "sim/pc/interrupt_entry.h"
#include "sim/pc/line_keeper.h"
#include "sim/pc/pc.h"
#include "sim/pc/program_wake.h"

namespace sim {

class RealTimePc : public Pc, private LineKeeper::Cpu {
public:
    // The longest HLT: the PC's timer tick would end it after 55 ms; a
    // shorter bound keeps the program's time limits close to exact.
    static constexpr Nanos kIdleBound = std::chrono::milliseconds(10);
    // How long the end of a run waits for its far ends to go once they are
    // closed (see LineRunner::dropFarEndsWithin).
    static constexpr Nanos kTeardownBound = std::chrono::milliseconds(100);
    // How long powerOff() waits for a program that keeps the line in its
    // halt to leave it (a handler that never returns does not).
    static constexpr Nanos kRetireBound = std::chrono::milliseconds(100);

    RealTimePc();
    ~RealTimePc() override;

    // Makes this the active PC; the calling thread becomes the program's,
    // and the line clock starts.
    void start();

    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t value) override;
    void cli() override;
    void sti() override;
    // On the program's thread: sleeps until an interrupt entry, a
    // wakeProgram() or kIdleBound, keeping the line meanwhile when it can
    // (see LineKeeper::halt).  On any other thread only STI.
    void idle() override { idle(kIdleBound); }
    // The same with another bound (Nanos::max(): none), for a program that
    // waits for something that wakes it (a key).
    void idle(Nanos bound);
    uint32_t millis() override;
    bool inInterruptEntry() const override { return entry_.inEntry() && entry_.onProgramThread(); }

    // Any thread, any context (async-signal-safe): ends the program's
    // idle() at once, as an interrupt would.
    void wakeProgram() { programWake_.event(); }

    // Before start(), for whoever measures it: the interrupts' latency is
    // kept from then on.
    void keepLatencySamples() { entry_.keepLatencySamples(); }
    // Microseconds from the IRQ line's rise to the handler's entry, one
    // sample per delivered request (bounded; oldest kept); none unless kept.
    std::vector<double> takeLatencySamples() { return entry_.takeLatencySamples(); }

    // The end of a run, on the program's thread once it has released its
    // ports: stops the line clock, stops the line for good, and closes
    // every far end (see LineEnd::close), then drops them.  False when a far
    // end lost what it had to keep.  The PC may still be woken afterwards;
    // its ports no longer lead anywhere.
    bool shutDown();
    // From any thread, for a program that does not come to its end in time:
    // freezes the chips for good (a divisor half written never reaches a
    // line), stops the line, and closes and drops every far end, unless the
    // program's thread keeps the line and does not leave it within
    // kRetireBound (then the far ends are left as they are, and it is false).
    bool powerOff();

private:
    // What a port access changed, followed up once its step is over.
    void follow(const Followup& f);
    Nanos realNow() const { return Clock::now() - start_; }
    std::function<void()> lineWake() override {
        return [this] { keeper_.kick(); };
    }
    // LineKeeper::Cpu
    void requestEntry() override { entry_.request(); }
    bool entryWaits() override { return entry_.entryWaits(); }
    void enterHere() override { entry_.deliverHere(); }

    using Clock = std::chrono::steady_clock;
    Clock::time_point start_ = Clock::now();
    ProgramWake programWake_;
    LineKeeper keeper_;
    InterruptEntry entry_;
    uint32_t idleSeen_ = 0;  // the program's thread only

    bool end(bool freezeChips);
    void runToNow();
    std::mutex endMutex_;
    bool ended_ = false;    // under endMutex_
    bool keptAll_ = true;   // under endMutex_
};

}  // namespace sim

#endif
