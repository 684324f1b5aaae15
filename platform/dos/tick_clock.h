// The BIOS timer tick (INT 08h, 1193181.67 Hz / 65536, about 54.9 ms) as a
// millisecond clock.
#ifndef ZAD_PLATFORM_DOS_TICK_CLOCK_H
#define ZAD_PLATFORM_DOS_TICK_CLOCK_H

#include <stdint.h>

namespace dos {

enum : uint32_t {
    // The BIOS resets its count to 0 when it reaches this value (24 hours).
    TICKS_PER_DAY = 0x1800B0,
    // Milliseconds per tick in 16.16 fixed point: 65536000 / 1193181.67 * 65536.
    MS_PER_TICK_16_16 = 3599592,
};

// Ticks from `last` to `now`, across the midnight reset.
inline uint32_t ticksBetween(uint32_t last, uint32_t now) {
    return now >= last ? now - last : now + (TICKS_PER_DAY - last);
}

// Milliseconds in `ticks`, modulo 2^32 like the clock itself.  The product
// needs 64 bits; the shift keeps it free of a 64-bit division.
inline uint32_t ticksToMs(uint32_t ticks) {
    return uint32_t((uint64_t(ticks) * MS_PER_TICK_16_16) >> 16);
}

}  // namespace dos

#endif
