// The display's picture memory: 240 x 64 pixels of one bit each.  x runs from
// 0 at the left, y from 0 at the bottom.  Knows nothing about how it is shown.
#ifndef ZADEVAZAD_SIM_DISPLAY_FRAMEBUFFER_H
#define ZADEVAZAD_SIM_DISPLAY_FRAMEBUFFER_H

#include <array>
#include <cstdint>

namespace sim::display {

class Framebuffer {
public:
    static constexpr int kWidth = 240;
    static constexpr int kHeight = 64;

    static constexpr bool contains(int x, int y) { return x >= 0 && x < kWidth && y >= 0 && y < kHeight; }

    // False outside the screen.
    bool pixel(int x, int y) const;

    // Ignored outside the screen.
    void set(int x, int y, bool lit);
    void toggle(int x, int y);
    void clearAll();

    // Counts the pixel changes so far (a pixel written with the value it
    // already has does not count): lets a renderer see that drawing happened.
    uint64_t changeCount() const { return changes_; }

    bool samePixels(const Framebuffer& other) const { return bits_ == other.bits_; }

private:
    static constexpr int kBytesPerRow = kWidth / 8;
    static_assert(kWidth % 8 == 0);

    std::array<uint8_t, kBytesPerRow * kHeight> bits_{};
    uint64_t changes_ = 0;
};

}  // namespace sim::display

#endif
