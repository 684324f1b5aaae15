/*
 * Maps a font number to one of nine descriptors in a function-local static, so the pointers
 * returned stay valid until the program ends and must not be freed.
 */
#include "sim/display/font.h"

#include "sim/display/font_glyphs.h"

#include <array>

namespace sim::display {

const Font* fontByNumber(int number) {
    static const std::array<Font, 9> fonts = {{
        {8, glyphs::k8x8},
        {10, glyphs::k8x10},
        {14, glyphs::k8x14},
        {16, glyphs::k8x16},
        {8, glyphs::k8x8},
        {8, glyphs::k8x8Bold},
        {10, glyphs::k8x10Bold},
        {14, glyphs::k8x14Bold},
        {16, glyphs::k8x16Bold},
    }};
    if (number < 0 || number >= int(fonts.size())) return nullptr;
    return &fonts[number];
}

}  // namespace sim::display
