// Display text: where TP puts it, fonts, and the control bytes.
#include "sim/display/display.h"

#include "tests/display/display_test_support.h"

#include <gtest/gtest.h>

namespace sim::display {
namespace {

using testing::feedAll;
using testing::litCount;
using testing::litCountIn;

// Lights every pixel of its cell, so that a count of lit pixels gives the cell's size.
constexpr char kFullBlock[] = "\xdb";

// Rows count from the top in lines of the font's height.
TEST(DisplayText, RowsAreLinesOfTheCurrentFontFromTheTop) {
    // left is (column - 1) * 8 and bottom is 64 - row * height, since pixel rows count upwards
    // while text rows count downwards. Font 1, row 2 gives 64 - 2 * 10 = 44.
    struct Row {
        int font, column, row;
        int left, bottom, height;
    };
    const Row rows[] = {
        {0, 1, 1, 0, 56, 8},   {1, 1, 2, 0, 44, 10}, {2, 1, 3, 0, 22, 14},
        {3, 1, 4, 0, 0, 16},   // the 16-pixel row 4 ends on the bottom pixel row
        {0, 2, 8, 8, 0, 8},    // where the bar graph writes its percentage
        {8, 15, 4, 112, 0, 16}, {5, 30, 1, 232, 56, 8},
    };
    for (const auto& r : rows) {
        Display d;
        feedAll(d, "\x1bTF" + std::to_string(r.font) + ";\x1bTP" + std::to_string(r.column) + "," +
                       std::to_string(r.row) + ";" + kFullBlock);
        // The count inside the cell shows that it is full, and the same count over the whole
        // screen shows that nothing was drawn beside it.
        const int cell = 8 * r.height;
        EXPECT_EQ(litCountIn(d.framebuffer(), r.left, r.bottom, r.left + 7, r.bottom + r.height - 1), cell)
            << "font " << r.font << " at " << r.column << "," << r.row;
        EXPECT_EQ(litCount(d.framebuffer()), cell) << "font " << r.font;
    }
}

// The limits are 240 / 8 = 30 columns and, for the 16-pixel font, 64 / 16 = 4 rows. Values below 1
// are raised to 1.
TEST(DisplayText, TextPositionIsClippedToTheScreen) {
    Display d;
    feedAll(d, "\x1bTF3;\x1bTP99,99;");
    EXPECT_EQ(d.textPosition(), (TextPosition{30, 4}));
    feedAll(d, "\x1bTP-3,0;");
    EXPECT_EQ(d.textPosition(), (TextPosition{1, 1}));
}

// The wrap comes right after the character in column 30, not with the next one: A goes to column
// 29, B to column 30, and the position is already on row 3.
TEST(DisplayText, CharactersAdvanceAndWrapAtColumn30) {
    Display d;
    feedAll(d, "\x1bTF0;\x1bTP29,2;AB");
    EXPECT_EQ(d.textPosition(), (TextPosition{1, 3}));
    feedAll(d, "\x1bTP30,8;Z");
    EXPECT_EQ(d.textPosition(), (TextPosition{1, 1}));  // no scrolling: back to the top line
}

// A line feed directly after a carriage return belongs to the same line end and must not count
// again, while two line feeds are two line ends. For the one-byte endings, ending[1] is the
// closing zero of the string.
TEST(DisplayText, CarriageReturnLineFeedAndBothTogetherEndOneLine) {
    for (const char* ending : {"\r", "\n", "\r\n"}) {
        Display d;
        feedAll(d, std::string("\x1bTP5,2;ab") + ending);
        EXPECT_EQ(d.textPosition(), (TextPosition{1, 3})) << "ending " << int(ending[0]) << int(ending[1]);
    }
    Display twice;
    feedAll(twice, "\n\n");
    EXPECT_EQ(twice.textPosition(), (TextPosition{1, 3}));
}

// Two blocks leave the cursor in column 3. The first backspace blanks column 2 and leaves 64
// pixels, and the next one blanks column 1. At the top left corner there is no line above, so the
// cursor stays.
TEST(DisplayText, BackspaceStepsBackAndBlanksTheCell) {
    Display d;
    feedAll(d, "\x1bTP1,2;");
    feedAll(d, std::string(kFullBlock) + kFullBlock + "\b");
    EXPECT_EQ(d.textPosition(), (TextPosition{2, 2}));
    EXPECT_EQ(litCount(d.framebuffer()), 64);
    feedAll(d, "\b\b");  // from column 1 onto the end of the line above
    EXPECT_EQ(d.textPosition(), (TextPosition{30, 1}));
    EXPECT_EQ(litCount(d.framebuffer()), 0);
    feedAll(d, "\x1bTH\b");
    EXPECT_EQ(d.textPosition(), (TextPosition{1, 1}));
}

// Five bytes move the cursor by one column only, so the tab and the others neither draw nor
// advance.
TEST(DisplayText, OtherControlBytesDrawNothing) {
    Display d;
    feedAll(d, std::string("\x01\x02\t\x07\x7f", 5));
    EXPECT_EQ(d.textPosition(), (TextPosition{2, 1}));  // only 0x7F, a house, has a picture
    EXPECT_GT(litCount(d.framebuffer()), 0);
}

// A character moves the cursor on, so TH has to come before each one to hit the same cell again.
// In REPLACE a blank clears all 64 pixels of the cell, and in COMPLEMENT the full block turns them
// on and then off.
TEST(DisplayText, TextWriteModes) {
    Display d;
    feedAll(d, "\x1bGP0,56;\x1bGfR7,63;");  // a lit cell at column 1, row 1
    feedAll(d, "\x1bTM0;\x1bTH ");
    EXPECT_EQ(litCount(d.framebuffer()), 0) << "REPLACE writes the blank's background";
    feedAll(d, "\x1bTM1;\x1bTH");
    feedAll(d, kFullBlock);
    EXPECT_EQ(litCount(d.framebuffer()), 64);
    feedAll(d, "\x1bTH");
    feedAll(d, kFullBlock);
    EXPECT_EQ(litCount(d.framebuffer()), 0) << "COMPLEMENT twice restores";
}

// Row 8 of the 8-pixel font starts 56 pixels below the top, which lies in the fourth 16-pixel
// line. An unknown font number such as 9 leaves the current font in place.
TEST(DisplayText, FontChangeKeepsTheCursorOnItsScreenLine) {
    Display d;
    feedAll(d, "\x1bTF0;\x1bTP2,8;\x1bTF3;");
    EXPECT_EQ(d.textPosition(), (TextPosition{2, 4}));
    feedAll(d, "\x1bTF4;");  // no font 4 of its own: the default
    EXPECT_EQ(d.textFontNumber(), 4);
    feedAll(d, "\x1bTF9;");
    EXPECT_EQ(d.textFontNumber(), 4);
}

TEST(DisplayText, TextClearBlanksTheScreenAndHomes) {
    Display d;
    feedAll(d, "\x1bTP4,4;xyz\x1bTC");
    EXPECT_EQ(litCount(d.framebuffer()), 0);
    EXPECT_EQ(d.textPosition(), (TextPosition{1, 1}));
}

// The label has 16 characters and starts in column 15, so it ends exactly in column 30. Row 4 of
// the 16-pixel font covers y from 0 to 15, and everything above must stay dark. The wrap after the
// last column of the last row leads to the top left corner.
TEST(DisplayText, TextPageLabelsFitTheirLines) {
    Display d;
    feedAll(d, "\x1bTF8;\x1bTP15,4;F.8 (8x16, fett)");
    EXPECT_EQ(litCountIn(d.framebuffer(), 0, 16, 239, 63), 0);
    EXPECT_GT(litCountIn(d.framebuffer(), 232, 0, 239, 15), 0);  // ")" in column 30
    EXPECT_EQ(d.textPosition(), (TextPosition{1, 1}));
}

}  // namespace
}  // namespace sim::display
