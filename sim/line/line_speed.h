// The UART's rate and frame on the wire, for far ends that need them.
#ifndef ZADEVAZAD_SIM_LINE_LINE_SPEED_H
#define ZADEVAZAD_SIM_LINE_LINE_SPEED_H

#include <cstdint>

#include "sim/line/line_end.h"

namespace sim {

inline constexpr uint32_t kBaudAtDivisorOne = 115200;
inline constexpr uint32_t kDivisorOfZero = 65536;  // a divisor latch of 0 divides by 65536

constexpr uint32_t effectiveDivisor(const LineSettings& s) { return s.divisor ? s.divisor : kDivisorOfZero; }

constexpr double baudOf(const LineSettings& s) { return double(kBaudAtDivisorOne) / effectiveDivisor(s); }

// Start bit, data bits, parity bit and stop bits.
constexpr unsigned frameBits(const LineSettings& s) {
    return 1u + s.dataBits + (s.parity == 'N' ? 0u : 1u) + s.stopBits;
}

constexpr Nanos frameTimeOf(const LineSettings& s) {
    return Nanos(int64_t(uint64_t(frameBits(s)) * effectiveDivisor(s) * 1'000'000'000ULL / kBaudAtDivisorOne));
}

}  // namespace sim

#endif
