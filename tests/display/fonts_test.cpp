// The glyph tables that the build made from the console fonts.
#include "sim/display/font.h"

#include <gtest/gtest.h>

namespace sim::display {
namespace {

int rowBits(const Font& f, uint8_t code, int row) {
    int bits = 0;
    for (int col = 0; col < Font::kWidth; ++col) bits = bits << 1 | f.pixel(code, col, row);
    return bits;
}

bool blank(const Font& f, uint8_t code) {
    for (int row = 0; row < f.height; ++row)
        if (rowBits(f, code, row)) return false;
    return true;
}

constexpr uint8_t kBoxVertical = 0xB3;
constexpr uint8_t kNoBreakSpace = 0xFF;

TEST(Fonts, SizesFollowTheFontNumbers) {
    const int heights[] = {8, 10, 14, 16, 8, 8, 10, 14, 16};
    for (int n = 0; n <= 8; ++n) {
        ASSERT_NE(fontByNumber(n), nullptr) << n;
        EXPECT_EQ(fontByNumber(n)->height, heights[n]) << n;
    }
    EXPECT_EQ(fontByNumber(9), nullptr);
    EXPECT_EQ(fontByNumber(-1), nullptr);
}

// A missing glyph would come out blank: every character with a picture must
// have some pixels.
TEST(Fonts, EveryVisibleCharacterHasPixels) {
    for (int n : {0, 1, 2, 3, 5, 6, 7, 8}) {
        const Font& f = *fontByNumber(n);
        for (int code = 1; code < 256; ++code) {
            if (code == ' ' || code == kNoBreakSpace) continue;
            EXPECT_FALSE(blank(f, uint8_t(code))) << "font " << n << " code " << code;
        }
        EXPECT_TRUE(blank(f, ' '));
    }
}

TEST(Fonts, BoldIsTheRegularFontSmearedOneToTheRight) {
    for (int n : {0, 1, 2, 3}) {
        const Font& regular = *fontByNumber(n);
        const Font& bold = *fontByNumber(n + 5);
        for (uint8_t code : {uint8_t('A'), uint8_t('g'), uint8_t(0x81)}) {
            for (int row = 0; row < regular.height; ++row) {
                const int r = rowBits(regular, code, row);
                EXPECT_EQ(rowBits(bold, code, row), (r | r >> 1)) << "font " << n << " code " << int(code);
            }
        }
        // Box drawing is left alone so that frames still meet.
        for (int row = 0; row < regular.height; ++row)
            EXPECT_EQ(rowBits(bold, kBoxVertical, row), rowBits(regular, kBoxVertical, row));
    }
}

// The 8x10 font is the 8x8 one with two rows below: blank for letters,
// continued for box drawing.
TEST(Fonts, TenRowFontExtendsTheEightRowFontDownwards) {
    const Font& small = *fontByNumber(0);
    const Font& ten = *fontByNumber(1);
    for (int row = 0; row < 8; ++row) EXPECT_EQ(rowBits(ten, 'A', row), rowBits(small, 'A', row));
    EXPECT_EQ(rowBits(ten, 'g', 8) | rowBits(ten, 'g', 9), 0);
    EXPECT_NE(rowBits(ten, kBoxVertical, 9), 0);
}

}  // namespace
}  // namespace sim::display
