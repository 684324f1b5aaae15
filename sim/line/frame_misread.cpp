#include "sim/line/frame_misread.h"

#include <algorithm>

#include "sim/wire/line_timing.h"

namespace sim {

namespace {

// Time on the wire in ticks of 1 / (2 * 115200) s: half a bit at divisor
// 1, so that every bit's middle and every half stop bit falls on a tick.
using Ticks = uint64_t;
constexpr uint64_t kTicksPerSecond = 2ULL * kBaudAtDivisorOne;

bool parityBit(uint8_t data, int bits, char parity) {
    int ones = 0;
    for (int i = 0; i < bits; ++i) ones += (data >> i) & 1;
    switch (parity) {
        case 'O': return ones % 2 == 0;
        case 'E': return ones % 2 == 1;
        case 'M': return true;
        default: return false;  // S
    }
}

// The sender's frames in half bits (true: mark), each half bit `halfBit`
// ticks long.
class Wire {
public:
    Wire(const uint8_t* bytes, std::size_t count, const LineSettings& sent)
        : halfBit_(effectiveDivisor(sent)) {
        const unsigned stopHalves = frameHalfBits(sent) - 2u * (1u + sent.dataBits + (sent.parity == 'N' ? 0u : 1u));
        for (std::size_t i = 0; i < count; ++i) {
            bit(false);
            for (int b = 0; b < sent.dataBits; ++b) bit((bytes[i] >> b) & 1);
            if (sent.parity != 'N') bit(parityBit(bytes[i], sent.dataBits, sent.parity));
            halves_.insert(halves_.end(), stopHalves, true);
        }
    }

    bool markAt(Ticks t) const {
        const Ticks half = t / halfBit_;
        return half >= halves_.size() || halves_[half];
    }

    // The first moment at or after `t` at which the line is low; false
    // when it stays idle from there on.
    bool nextSpace(Ticks t, Ticks* at) const {
        for (Ticks half = t / halfBit_; half < halves_.size(); ++half) {
            if (!halves_[half]) {
                *at = std::max(t, half * halfBit_);
                return true;
            }
        }
        return false;
    }

private:
    void bit(bool mark) { halves_.insert(halves_.end(), 2, mark); }

    const Ticks halfBit_;
    std::vector<bool> halves_;
};

}  // namespace

bool sameFrame(const LineSettings& a, const LineSettings& b) {
    return a.dataBits == b.dataBits && a.parity == b.parity && a.stopBits == b.stopBits;
}

bool readsAsSent(const LineSettings& a, const LineSettings& b) {
    return sameFrame(a, b) && effectiveDivisor(a) == effectiveDivisor(b);
}

std::vector<ReadByte> misreadInTime(const uint8_t* bytes, std::size_t count, const LineSettings& sent,
                                    const LineSettings& receiver) {
    const Wire wire(bytes, count, sent);
    const Ticks halfBit = effectiveDivisor(receiver);
    const Ticks frame = frameHalfBits(receiver) * halfBit;
    auto toNanos = [](Ticks t) { return Nanos(int64_t(t * 1'000'000'000ULL / kTicksPerSecond)); };
    std::vector<ReadByte> read;
    Ticks edge = 0;
    for (Ticks from = 0; wire.nextSpace(from, &edge);) {
        // Bit k's middle: (2k + 1) half bits after the edge.
        if (wire.markAt(edge + halfBit)) {
            from = edge + halfBit;  // too short for a start bit
            continue;
        }
        uint8_t byte = 0;
        for (int b = 0; b < receiver.dataBits; ++b)
            if (wire.markAt(edge + (2 * Ticks(b) + 3) * halfBit)) byte = uint8_t(byte | (1u << b));
        read.push_back({byte, toNanos(edge + frame)});
        from = edge + frame;
    }
    return read;
}

std::vector<uint8_t> misread(const uint8_t* bytes, std::size_t count, const LineSettings& sent,
                             const LineSettings& receiver) {
    if (readsAsSent(sent, receiver)) return {bytes, bytes + count};
    std::vector<uint8_t> out;
    for (const ReadByte& r : misreadInTime(bytes, count, sent, receiver)) out.push_back(r.byte);
    return out;
}

}  // namespace sim
