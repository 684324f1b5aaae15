// Line timing, defined once for the UART model and the far ends: the 8250's
// baud generator divides a 1.8432 MHz crystal by 16, so divisor 1 is 115200
// baud, and a divisor latch of 0 divides by 65536.
#ifndef ZADEVAZAD_SIM_WIRE_LINE_TIMING_H
#define ZADEVAZAD_SIM_WIRE_LINE_TIMING_H

#include <cstdint>

#include "sim/wire/line_end.h"

namespace sim {

inline constexpr uint32_t kBaudAtDivisorOne = 115200;
inline constexpr uint32_t kDivisorOfZero = 65536;

constexpr uint32_t effectiveDivisor(uint32_t latch) { return latch ? latch : kDivisorOfZero; }
constexpr uint32_t effectiveDivisor(const LineSettings& s) { return effectiveDivisor(s.divisor); }

constexpr double baudOf(const LineSettings& s) { return double(kBaudAtDivisorOne) / effectiveDivisor(s); }

// Start bit, data bits, parity bit and stop bits, in half bits: two stop bits
// with a five-bit word are one and a half on the wire.
constexpr unsigned frameHalfBits(const LineSettings& s) {
    unsigned stopHalves = s.stopBits == 1 ? 2u : (s.dataBits == 5 ? 3u : 4u);
    return 2u * (1u + s.dataBits + (s.parity == 'N' ? 0u : 1u)) + stopHalves;
}

constexpr Nanos frameTimeOf(const LineSettings& s) {
    return Nanos(int64_t(uint64_t(frameHalfBits(s)) * effectiveDivisor(s) * 1'000'000'000ULL /
                         (2ULL * kBaudAtDivisorOne)));
}

// A line as the console sets one up, at `baud` (a rate that 115200
// divides): 8N1, with DTR and RTS raised.
constexpr LineSettings consoleLineAt(uint32_t baud) {
    LineSettings s;
    s.divisor = kBaudAtDivisorOne / baud;
    s.dtr = s.rts = true;
    return s;
}

}  // namespace sim

#endif
