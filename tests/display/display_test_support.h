// Helpers shared by the display tests: feeding text, reading pictures back
// as rows of '#' and '.'.
#ifndef ZADEVAZAD_TESTS_DISPLAY_DISPLAY_TEST_SUPPORT_H
#define ZADEVAZAD_TESTS_DISPLAY_DISPLAY_TEST_SUPPORT_H

#include "sim/display/display.h"
#include "sim/display/framebuffer.h"

#include <string>
#include <string_view>
#include <vector>

namespace sim::display::testing {

inline void feedAll(Display& d, std::string_view bytes, Nanos now = Nanos{0}) {
    for (char b : bytes) d.feed(uint8_t(b), now);
}

// Rows from y = top down to y = bottom, columns left..right; '#' lit.
inline std::vector<std::string> picture(const Framebuffer& fb, int left, int top, int right, int bottom) {
    std::vector<std::string> rows;
    for (int y = top; y >= bottom; --y) {
        std::string row;
        for (int x = left; x <= right; ++x) row += fb.pixel(x, y) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

inline int litCount(const Framebuffer& fb) {
    int n = 0;
    for (int y = 0; y < Framebuffer::kHeight; ++y)
        for (int x = 0; x < Framebuffer::kWidth; ++x) n += fb.pixel(x, y);
    return n;
}

inline int litCountIn(const Framebuffer& fb, int left, int bottom, int right, int top) {
    int n = 0;
    for (int y = bottom; y <= top; ++y)
        for (int x = left; x <= right; ++x) n += fb.pixel(x, y);
    return n;
}

inline std::string drainReplies(Display& d, Nanos now) {
    std::string out;
    while (auto b = d.takeReply(now)) out += char(*b);
    return out;
}

}  // namespace sim::display::testing

#endif
