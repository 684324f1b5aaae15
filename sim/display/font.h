// The display's character fonts: fixed cells 8 pixels wide, code page 437.
#ifndef ZADEVAZAD_SIM_DISPLAY_FONT_H
#define ZADEVAZAD_SIM_DISPLAY_FONT_H

#include <cstdint>

namespace sim::display {

struct Font {
    static constexpr int kWidth = 8;

    int height;
    const uint8_t* glyphRows;  // 256 glyphs of `height` rows, top row first

    // col 0 is the left edge, row 0 the top.
    bool pixel(uint8_t code, int col, int row) const {
        return glyphRows[code * height + row] & (0x80 >> col);
    }
};

// The numbers that TF and GF take: 0-3 are 8x8, 8x10, 8x14 and 8x16; 5-8 the
// same sizes in bold.  There is no font 4 of its own: it gives the default,
// font 0.  nullptr for any other number.
const Font* fontByNumber(int number);

inline constexpr int kDefaultFontNumber = 0;

}  // namespace sim::display

#endif
