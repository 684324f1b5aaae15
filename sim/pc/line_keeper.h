// Who keeps the serial lines in real time, and when they must look again.
//
// The line is kept by one thread at a time, which holds the line lock while
// it runs the lines (LineRunner): the line clock, a thread of its own that
// sleeps until the next frame ends or something wakes it; or the program's
// own thread while it idles in the PC's HLT, which then runs the due line
// steps and takes their interrupts itself, so that a frame costs one wake of
// one thread instead of a wake of the clock and a signal to the program.
//
// The clock sleeps on a timer armed for the line's next event and on a wake
// (an eventfd).  A program that takes the line disarms the timer, so the
// clock sleeps on; when it hands the line back it arms the timer for the
// next event, and wakes the clock at once when a kick came meanwhile.
#ifndef ZADEVAZAD_SIM_PC_LINE_KEEPER_H
#define ZADEVAZAD_SIM_PC_LINE_KEEPER_H

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "sim/pc/line_runner.h"
#include "sim/pc/program_wake.h"

namespace sim {

class LineKeeper {
public:
    using Clock = std::chrono::steady_clock;

    // `origin`: the moment the machine's time counts from; `requestEntry`:
    // the clock found INTR high (the program's thread is to enter its
    // handler).
    LineKeeper(LineRunner& lines, ProgramWake& programWake, const Clock::time_point& origin,
               std::function<void()> requestEntry);
    ~LineKeeper();
    LineKeeper(const LineKeeper&) = delete;
    LineKeeper& operator=(const LineKeeper&) = delete;

    // Starts the line clock's thread.
    void start();
    // Ends it.  Bounded: the clock never waits on anything but its timer and
    // its wake, and a step of the lines never blocks.
    void stop();
    // After stop(): nobody keeps the line any more (the program's idle
    // included; waits for a step in progress).  Once only.
    void retire();

    // Any thread, any context (async-signal-safe): the line is to look again
    // now.
    void kick();
    // Any thread, any context: a frame now ends at `due`; wakes the keeper
    // only when that is before the wake it has set already.
    void lookBy(Nanos due);

    // The program's thread, in its idle: takes the line if nobody runs it.
    bool takeForProgram();
    // Whether a kick came since the last call; clears it.
    bool takeKick() { return kicked_.exchange(false); }
    bool kickPending() const { return kicked_.load(); }
    // The program gives the line back; the lines must look again at `next`.
    void handBack(Nanos next);

private:
    enum class Keeper : uint8_t { kNobody, kClock, kProgram };

    Nanos now() const { return Clock::now() - origin_; }
    void run();
    void arm(Nanos at);
    void wakeClock();

    LineRunner& lines_;
    ProgramWake& programWake_;
    const Clock::time_point& origin_;
    const std::function<void()> requestEntry_;

    std::mutex lineLock_;
    std::atomic<Keeper> keeper_{Keeper::kNobody};
    std::atomic<bool> kicked_{false};
    std::atomic<bool> clockSleeping_{false};
    std::atomic<bool> stopping_{false};
    // When the timer is set to go off (the machine's time, ns); max: not set.
    std::atomic<int64_t> armedAt_{Nanos::max().count()};
    int timerFd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
};

}  // namespace sim

#endif
