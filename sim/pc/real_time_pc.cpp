#include "sim/pc/real_time_pc.h"

#include <sys/prctl.h>

namespace sim {

RealTimePc::RealTimePc()
    : keeper_(lines_, programWake_, start_, [this] { entry_.request(); }), entry_(machine_, programWake_, keeper_) {}

RealTimePc::~RealTimePc() {
    keeper_.stop();
    if (!ended_) runToNow();
    // A far end that was never closed finishes in its destructor.
    entry_.stopTaking();
    // The far ends' threads may wake the line until they are gone, so they
    // go before the line's own wake does.
    lines_.dropFarEnds();
}

void RealTimePc::start() {
    start_ = Clock::now();
    // The program's thread keeps the line in its idle: its sleeps must end
    // on time as the clock's do (see LineKeeper::run).
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    entry_.start();
    activate();
    keeper_.start();
}

template <class Access>
auto RealTimePc::access(Access&& body) {
    const bool outermost = entry_.beginAccess();
    Followup f;
    struct End {
        RealTimePc& pc;
        bool outermost;
        Followup& f;
        ~End() {
            pc.entry_.endAccess(outermost);
            pc.follow(f);
        }
    } end{*this, outermost, f};
    return body(f);
}

void RealTimePc::follow(const Followup& f) {
    if (f.lookNow) keeper_.kick();
    else if (f.lineDue != Nanos::max()) keeper_.lookBy(f.lineDue);
    if (f.raise) entry_.request();
}

uint8_t RealTimePc::in(uint16_t port) {
    return access([&](Followup& f) { return machine_.in(port, realNow(), f); });
}

void RealTimePc::out(uint16_t port, uint8_t value) {
    access([&](Followup& f) { machine_.out(port, value, realNow(), f); });
}

void RealTimePc::cli() {
    entry_.block();
    machine_.setInterruptsEnabled(false);
}

void RealTimePc::sti() {
    machine_.setInterruptsEnabled(true);
    entry_.unblock();
}

uint32_t RealTimePc::millis() {
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(realNow()).count());
}

void RealTimePc::idle(Nanos bound) {
    sti();
    if (!entry_.onProgramThread()) return;
    // An entry or a wake since the last idle: the caller looks first.  One
    // that comes after this look ends the sleep at once (ProgramWake).
    const uint32_t seen = programWake_.events();
    if (seen != idleSeen_) {
        idleSeen_ = seen;
        return;
    }
    if (keeper_.takeForProgram()) {
        keepLineWhileIdle(seen, bound);
    } else {
        const uint32_t word = programWake_.word();
        if (programWake_.events() == seen) programWake_.sleep(word, bound);
    }
    idleSeen_ = programWake_.events();
}

// The CPU halts, and the line's next frame ends while it does: this thread
// ends it and takes its interrupt, as a clock thread would, minus the wakes
// of a second thread and the signal.
void RealTimePc::keepLineWhileIdle(uint32_t seen, Nanos bound) {
    const Nanos until = bound == Nanos::max() ? Nanos::max() : realNow() + bound;
    Nanos next = Nanos::max();
    bool raise = false;
    // As one step of the program: a signal meanwhile waits for its end.
    const auto runLine = [&] {
        const bool outermost = entry_.beginAccess();
        next = lines_.runDue(realNow(), true, raise);
        entry_.endAccess(outermost);
    };
    for (;;) {
        const uint32_t word = programWake_.word();
        keeper_.takeKick();
        runLine();
        if (raise && machine_.interruptsEnabled()) {
            entry_.deliverHere();
            // The handler may have started a frame: the line is looked at
            // once more, so that what is handed back is up to date.
            if (keeper_.takeKick()) runLine();
        }
        if (programWake_.events() != seen) break;
        if (keeper_.kickPending()) continue;
        const Nanos now = realNow();
        if (now >= until) break;
        const Nanos wake = std::min(next, until);
        programWake_.sleep(word, wake == Nanos::max() ? wake : wake - now);
    }
    keeper_.handBack(next);
}

// What the line had done by now still reaches the far ends, and a port that
// the program wrote just before it ended gets its far end all the same (a
// picture of a screen that nothing reached yet is still a picture).  With
// the line stopped, on the thread that ends the run.
void RealTimePc::runToNow() {
    if (!entry_.started()) return;
    bool raise = false;
    lines_.runDue(realNow(), false, raise);
}

bool RealTimePc::shutDown() { return end(false); }

bool RealTimePc::powerOff() { return end(true); }

// The first caller ends the run; a second one (the program reaching its safe
// point just as the fallback began) waits for that end and shares its
// outcome.
bool RealTimePc::end(bool freezeChips) {
    std::lock_guard lock(endMutex_);
    if (ended_) return keptAll_;
    ended_ = true;
    keeper_.stop();
    keeper_.retire();
    if (freezeChips) machine_.freeze();
    else runToNow();
    keptAll_ = lines_.closeFarEnds();
    // Their threads end with them: nothing of the line runs any more.
    lines_.dropFarEndsWithin(kTeardownBound);
    return keptAll_;
}

}  // namespace sim
