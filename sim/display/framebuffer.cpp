/*
 * Packs eight pixels to a byte, rows stored from y = 0 upwards, and counts a change only where a
 * bit flips. Coordinates are checked before an index is formed from them.
 */
#include "sim/display/framebuffer.h"

namespace sim::display {
namespace {

constexpr int byteIndex(int x, int y, int bytesPerRow) { return y * bytesPerRow + x / 8; }
// The high bit is the leftmost pixel: x = 10 is mask 0x20 in byte 1 of its row.
constexpr uint8_t bitMask(int x) { return uint8_t(0x80 >> (x % 8)); }

}  // namespace

bool Framebuffer::pixel(int x, int y) const {
    if (!contains(x, y)) return false;
    return bits_[byteIndex(x, y, kBytesPerRow)] & bitMask(x);
}

void Framebuffer::set(int x, int y, bool lit) {
    if (!contains(x, y)) return;
    uint8_t& byte = bits_[byteIndex(x, y, kBytesPerRow)];
    const uint8_t updated = lit ? uint8_t(byte | bitMask(x)) : uint8_t(byte & ~bitMask(x));
    if (updated != byte) {
        byte = updated;
        ++changes_;
    }
}

void Framebuffer::toggle(int x, int y) {
    if (!contains(x, y)) return;
    bits_[byteIndex(x, y, kBytesPerRow)] ^= bitMask(x);
    ++changes_;
}

void Framebuffer::clearAll() {
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) set(x, y, false);
}

}  // namespace sim::display
