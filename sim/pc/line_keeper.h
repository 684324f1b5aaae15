// Who keeps the serial lines in real time, and when they must look again.
//
// One thread at a time keeps the line: it holds the line lock and runs the
// line's rounds (LineRunner).  Two can:
//  - the program's own thread while it halts (the PC's HLT, a wait for a
//    key): it sleeps until the line's next event, ends the frame and takes
//    its interrupt itself, so that a frame costs one system call, the sleep;
//  - the line clock, a thread of its own, whenever the program does not
//    (while it runs between two halts, or could not take the line).
// Both sleep on futex words with an absolute deadline: no timer to set, no
// descriptor to read.
//
// The one rule that every method here keeps:
//
//   Whenever nobody keeps the line, the clock is awake, or asleep with a
//   deadline no later than kHandBackGrace after the line's next event.
//
// The program publishes when it will look next while it keeps the line; a
// clock that finds the line kept sleeps until a grace after that look.  So
// a program that keeps coming back to halt hands the line back without a
// system call: the clock's deadline is early enough already.  The price: a
// frame that ends while the program runs between two halts, and does not
// halt again in time, ends up to kHandBackGrace late; the clock then
// catches up with it (the UART repays the lateness, never back to back) and
// keeps exact time until the program halts again.  A clock that kept the
// line last sleeps until the exact next event.
//
// Everything a far end or an interrupt entry calls here (kick, lookBy) is
// async-signal-safe: atomics, and a futex wake only when someone sleeps.
#ifndef ZADEVAZAD_SIM_PC_LINE_KEEPER_H
#define ZADEVAZAD_SIM_PC_LINE_KEEPER_H

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "sim/pc/line_runner.h"
#include "sim/pc/program_wake.h"

namespace sim {

class LineKeeper {
public:
    using Clock = std::chrono::steady_clock;

    // How late a frame may end when the program leaves its halt just before
    // it and does not come back: a few frames at 115200 baud, two at 19200.
    static constexpr Nanos kHandBackGrace = std::chrono::milliseconds(1);

    // What the keeper needs of the CPU.
    class Cpu {
    public:
        // Any thread: INTR is high; the CPU is to enter.
        virtual void requestEntry() = 0;
        // The program's thread: an interrupt request waits, interrupts on.
        virtual bool entryWaits() = 0;
        // The program's thread, outside any step: enters now.
        virtual void enterHere() = 0;

    protected:
        ~Cpu() = default;
    };

    // `origin`: the moment the machine's time counts from.
    LineKeeper(LineRunner& lines, Machine& machine, ProgramWake& programWake, const Clock::time_point& origin,
               Cpu& cpu);
    ~LineKeeper();
    LineKeeper(const LineKeeper&) = delete;
    LineKeeper& operator=(const LineKeeper&) = delete;

    // Starts the line clock's thread.
    void start();
    // Ends it.  Bounded: the clock never waits on anything but its word, and
    // a step of the lines never blocks.
    void stop();
    // After stop(): nobody keeps the line any more, the program's halt
    // included.  Waits at most `bound` for a program that keeps the line
    // now; false when it still does (its far ends must then be left as they
    // are: it may be inside one).  Once only.
    bool retire(Nanos bound);

    // Any thread, any context: the line is to look again now.
    void kick();
    // Any thread, any context: a frame now ends at `due`.
    void lookBy(Nanos due);

    // The program's thread, halted: sleeps until an event of `programWake`
    // other than `seenEvents` (an interrupt entry, a wake of the program),
    // or `bound` (Nanos::max(): none), keeping the line meanwhile when it
    // can, and taking the interrupts that its steps raise.
    void halt(uint32_t seenEvents, Nanos bound);

private:
    enum class Keeper : uint8_t { kNobody, kClock, kProgram };

    Nanos now() const { return Clock::now() - origin_; }
    Clock::time_point at(Nanos t) const { return t == Nanos::max() ? Clock::time_point::max() : origin_ + t; }
    // The clock's thread.
    void run();
    // Any thread: the clock is to look again (at once if it sleeps).
    void wakeClock();

    // The program's halt in its two forms.
    void keepWhileHalted(uint32_t seenEvents, Nanos until);
    void sleepHalted(uint32_t seenEvents, Nanos until);
    // With the line lock: a round of the lines when anything may have
    // changed since the last one (a kick, a frame started: see lookBy) or
    // its next event has come; otherwise only that event's time.  Every
    // change that the lines depend on kicks or calls lookBy, so a round
    // that is passed by would have found nothing to do.
    Nanos runIfChanged(Nanos now, bool& raise);
    // The same on the program's thread, the round as one step.
    Nanos runOnProgramThread(bool& raise);
    void handBack(Nanos next);

    LineRunner& lines_;
    Machine& machine_;
    ProgramWake& programWake_;
    const Clock::time_point& origin_;
    Cpu& cpu_;

    std::timed_mutex lineLock_;
    std::atomic<Keeper> keeper_{Keeper::kNobody};
    // Something changed for the line since the last round: whoever keeps
    // it next runs a round (see runIfChanged).
    std::atomic<bool> kicked_{true};
    // When the last round said the lines must look again; under the line lock.
    Nanos lineNext_{0};
    std::atomic<bool> stopping_{false};
    // When the program keeping the line looks next (the machine's time, ns).
    std::atomic<int64_t> programLooksAt_{Nanos::max().count()};

    // The clock's sleep: its word moves at every kick and hand-back, so that
    // one that comes between the clock's look and its sleep ends the sleep
    // at once; the deadline it sleeps to, and whether it sleeps.
    std::atomic<uint32_t> clockWord_{0};
    std::atomic<int64_t> clockDeadline_{Nanos::max().count()};
    std::atomic<bool> clockSleeping_{false};
    std::thread thread_;
};

}  // namespace sim

#endif
