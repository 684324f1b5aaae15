#include "sim/pc/real_time_pc.h"

#include <sys/prctl.h>

namespace sim {

RealTimePc::RealTimePc()
    : keeper_(lines_, machine_, programWake_, start_, *this), entry_(machine_, programWake_, keeper_) {
    machine_.setDiscipline(&entry_);
}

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
    // The program's thread keeps the line in its halt: its sleeps must end
    // on time as the clock's do (see LineKeeper::run).
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    entry_.start();
    activate();
    keeper_.start();
}

void RealTimePc::follow(const Followup& f) {
    if (f.lookNow) keeper_.kick();
    else if (f.lineDue != Nanos::max()) keeper_.lookBy(f.lineDue);
    if (f.raise) entry_.request();
}

uint8_t RealTimePc::in(uint16_t port) {
    Followup f;
    const uint8_t value = machine_.in(port, start_, f);
    follow(f);
    return value;
}

void RealTimePc::out(uint16_t port, uint8_t value) {
    Followup f;
    machine_.out(port, value, start_, f);
    follow(f);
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
    // that comes after this look ends the halt at once (ProgramWake).
    const uint32_t seen = programWake_.events();
    if (seen != idleSeen_) {
        idleSeen_ = seen;
        return;
    }
    keeper_.halt(seen, bound);
    idleSeen_ = programWake_.events();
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
    // On the program's own thread nothing keeps the line: the wait is none.
    if (!keeper_.retire(kRetireBound)) {
        // The program's thread is inside the line's round and does not come
        // out: its far ends are left to it, and the frozen chips stop it at
        // its next step.
        machine_.freeze();
        keptAll_ = false;
        return keptAll_;
    }
    if (freezeChips) machine_.freeze();
    else runToNow();
    keptAll_ = lines_.closeFarEnds();
    // Their threads end with them: nothing of the line runs any more.
    lines_.dropFarEndsWithin(kTeardownBound);
    return keptAll_;
}

}  // namespace sim
