#include "sim/pc/line_keeper.h"

#include <sys/prctl.h>

#include <algorithm>

#include "base/futex.h"
#include "base/start_thread.h"

namespace sim {

namespace {

Nanos plusGrace(Nanos t) {
    return t > Nanos::max() - LineKeeper::kHandBackGrace ? Nanos::max() : t + LineKeeper::kHandBackGrace;
}

}  // namespace

LineKeeper::LineKeeper(LineRunner& lines, Machine& machine, ProgramWake& programWake,
                       const Clock::time_point& origin, Cpu& cpu)
    : lines_(lines), machine_(machine), programWake_(programWake), origin_(origin), cpu_(cpu) {}

LineKeeper::~LineKeeper() { stop(); }

void LineKeeper::start() { thread_ = startThread("line clock", [this] { run(); }); }

void LineKeeper::stop() {
    if (!thread_.joinable()) return;
    stopping_.store(true);
    wakeClock();
    thread_.join();
}

bool LineKeeper::retire(Nanos bound) {
    stopping_.store(true);
    if (!lineLock_.try_lock_for(bound)) return false;  // held for good from here
    keeper_.store(Keeper::kNobody);
    return true;
}

void LineKeeper::wakeClock() {
    clockWord_.fetch_add(1);
    if (clockSleeping_.load()) futex::wakeOne(clockWord_);
}

void LineKeeper::kick() {
    kicked_.store(true);
    if (keeper_.load() == Keeper::kProgram) {
        // The program takes the kick, or hands it to the clock with the line
        // (handBack reads kicked_ after it has said that it left).
        programWake_.bump();
        return;
    }
    wakeClock();
}

void LineKeeper::lookBy(Nanos due) {
    // A keeper at work may be about to sleep on what it saw before this
    // frame began: it looks once more.  With nobody keeping the line, the
    // next keeper looks first (see runIfChanged), and the clock's deadline
    // must keep the rule.
    if (keeper_.load() != Keeper::kNobody) {
        kick();
        return;
    }
    kicked_.store(true);
    if (plusGrace(due) < Nanos(clockDeadline_.load())) wakeClock();
}

Nanos LineKeeper::runIfChanged(Nanos now, bool& raise) {
    raise = false;
    if (!kicked_.load() && now < lineNext_) return lineNext_;
    kicked_.store(false);
    lineNext_ = lines_.runDue(now, true, raise);
    return lineNext_;
}

void LineKeeper::run() {
    // Frames end every 87 us at 115200 baud; the default 50 us of timer
    // slack would eat most of the handler's time to fetch a byte.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    for (;;) {
        // Read before the line lock is tried: a hand-back or a kick after
        // this moment moves the word, and the sleep below then ends at once.
        const uint32_t seen = clockWord_.load();
        if (stopping_.load()) return;
        Nanos deadline;
        // A program that keeps the line holds its lock: no need to try it.
        if (keeper_.load() != Keeper::kProgram && lineLock_.try_lock()) {
            keeper_.store(Keeper::kClock);
            Nanos next;
            do {
                bool raise = false;
                next = runIfChanged(now(), raise);
                if (raise) cpu_.requestEntry();
            } while (kicked_.load() && !stopping_.load());
            keeper_.store(Keeper::kNobody);
            lineLock_.unlock();
            deadline = next;
        } else {
            // The program keeps the line (or is taking it, or handing it
            // back, which moves the word): a grace after its own next look.
            deadline = plusGrace(Nanos(programLooksAt_.load()));
        }
        clockDeadline_.store(deadline.count());
        clockSleeping_.store(true);
        futex::waitUntil(clockWord_, seen, at(deadline));
        clockSleeping_.store(false);
    }
}

void LineKeeper::halt(uint32_t seenEvents, Nanos bound) {
    const Nanos until = bound == Nanos::max() ? Nanos::max() : now() + bound;
    if (!stopping_.load() && lineLock_.try_lock()) {
        keeper_.store(Keeper::kProgram);
        keepWhileHalted(seenEvents, until);
    } else {
        sleepHalted(seenEvents, until);
    }
}

Nanos LineKeeper::runOnProgramThread(bool& raise) {
    const Nanos t = now();
    if (!kicked_.load() && t < lineNext_) {
        raise = false;
        return lineNext_;
    }
    // The whole round, far ends included, is one step: a signal meanwhile
    // waits for its end.
    Machine::Step step(machine_);
    return runIfChanged(t, raise);
}

// The CPU halts, and the line's next frame ends while it does: this thread
// ends it and takes its interrupt, as the clock would, minus the clock's
// wake and the signal.
void LineKeeper::keepWhileHalted(uint32_t seenEvents, Nanos until) {
    Nanos next = Nanos::max();
    for (;;) {
        const uint32_t word = programWake_.word();
        bool raise = false;
        next = runOnProgramThread(raise);
        if (raise && machine_.interruptsEnabled()) {
            cpu_.enterHere();
            // A handler that changed what the line must do (started a frame,
            // new settings) or that the line held a frame back for has
            // kicked it: then it looks again before anything is handed back.
            // The entry itself took every request there was.
            if (kicked_.load()) continue;
        }
        if (programWake_.events() != seenEvents) break;
        if (kicked_.load()) continue;
        if (now() >= until) break;
        const Nanos wakeAt = std::min(next, until);
        programLooksAt_.store(wakeAt.count());
        programWake_.halt(word, at(wakeAt));
        if (cpu_.entryWaits()) cpu_.enterHere();  // a request from outside the line
    }
    handBack(next);
}

void LineKeeper::sleepHalted(uint32_t seenEvents, Nanos until) {
    for (;;) {
        const uint32_t word = programWake_.word();
        // A clock that keeps the line wakes a halted program to take its
        // request here (see InterruptEntry::request).
        if (cpu_.entryWaits()) cpu_.enterHere();
        if (programWake_.events() != seenEvents || now() >= until) return;
        programWake_.halt(word, at(until));
    }
}

void LineKeeper::handBack(Nanos next) {
    keeper_.store(Keeper::kNobody);
    lineLock_.unlock();
    // A clock between its look and its sleep looks again.
    clockWord_.fetch_add(1);
    // One asleep is woken only when its deadline would break the rule, or
    // for a kick that came while this thread was leaving.
    if ((kicked_.load() || plusGrace(next) < Nanos(clockDeadline_.load())) && clockSleeping_.load())
        futex::wakeOne(clockWord_);
}

}  // namespace sim
