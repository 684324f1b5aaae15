// PlatMillis on the PC: the BIOS tick count at 0040:006C, made monotonic
// across midnight and converted to milliseconds.

#include "platform.h"
#include "platform/dos/tick_clock.h"

namespace {

uint32_t readBiosTicks() {
    // One 32-bit load: the timer interrupt cannot split it.
    uint32_t ticks;
    asm volatile(
        "mov %1, %%fs\n\t"
        "movl %%fs:0x6C, %0"
        : "=r"(ticks)
        : "r"(uint16_t(0x40))
        : "memory");
    return ticks;
}

bool started;
uint32_t lastTicks;
uint32_t totalTicks;

}  // namespace

uint32_t PlatMillis(void) {
    uint32_t now = readBiosTicks();
    if (!started) {
        started = true;
        lastTicks = now;
    }
    totalTicks += dos::ticksBetween(lastTicks, now);
    lastTicks = now;
    return dos::ticksToMs(totalTicks);
}
