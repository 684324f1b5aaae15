#include "sim/line/frame_misread.h"

namespace sim {

namespace {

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

}  // namespace

bool sameFrame(const LineSettings& a, const LineSettings& b) {
    return a.dataBits == b.dataBits && a.parity == b.parity && a.stopBits == b.stopBits;
}

std::vector<uint8_t> misread(const uint8_t* bytes, std::size_t count, const LineSettings& sent,
                             const LineSettings& receiver) {
    if (sameFrame(sent, receiver)) return {bytes, bytes + count};
    std::vector<bool> wire;  // true: mark (1)
    for (std::size_t i = 0; i < count; ++i) {
        wire.push_back(false);
        for (int b = 0; b < sent.dataBits; ++b) wire.push_back((bytes[i] >> b) & 1);
        if (sent.parity != 'N') wire.push_back(parityBit(bytes[i], sent.dataBits, sent.parity));
        for (int s = 0; s < sent.stopBits; ++s) wire.push_back(true);
    }
    const std::size_t frame = 1 + receiver.dataBits + (receiver.parity != 'N' ? 1 : 0) + receiver.stopBits;
    std::vector<uint8_t> read;
    for (std::size_t at = 0; at < wire.size();) {
        if (wire[at]) {
            ++at;  // idle: waiting for a start bit
            continue;
        }
        uint8_t byte = 0;
        for (int b = 0; b < receiver.dataBits; ++b) {
            const std::size_t bit = at + 1 + std::size_t(b);
            if (bit >= wire.size() || wire[bit]) byte = uint8_t(byte | (1u << b));
        }
        read.push_back(byte);
        at += frame;
    }
    return read;
}

}  // namespace sim
