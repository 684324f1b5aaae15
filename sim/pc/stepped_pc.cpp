/*
 * Runs the lines on a clock that moves only in runLinesTo(), which jumps from one due event to the
 * next up to the target. Port accesses run what is due before and after they touch the chips.
 */
#include "sim/pc/stepped_pc.h"

namespace sim {

void SteppedPc::runLinesTo(Nanos to) {
    bool raise = false;
    for (;;) {
        const Nanos next = lines_.runDue(now_, false, raise);
        if (next > to) break;
        now_ = next;
    }
    now_ = to;
    lines_.runDue(to, false, raise);
}

uint8_t SteppedPc::in(uint16_t port) {
    runLinesTo(now_);
    // Needs no follow-up: the run right after the access lets the line see what changed.
    Followup ignored;
    const uint8_t value = machine_.in(port, now_, ignored);
    runLinesTo(now_);
    return value;
}

void SteppedPc::out(uint16_t port, uint8_t value) {
    runLinesTo(now_);
    Followup ignored;
    machine_.out(port, value, now_, ignored);
    runLinesTo(now_);
}

uint32_t SteppedPc::millis() {
    if (clockHook_) clockHook_();
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now_).count());
}

void SteppedPc::advance(Nanos by) { runLinesTo(now_ + by); }

int SteppedPc::deliverInterrupts() {
    int delivered = 0;
    if (!machine_.interruptsEnabled()) return 0;
    inEntry_ = true;
    machine_.serveRequests([&](int64_t) { ++delivered; });
    inEntry_ = false;
    return delivered;
}

}  // namespace sim
