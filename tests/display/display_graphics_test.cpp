// Graphics commands as bytes on the line, checked on the picture.
#include "sim/display/display.h"

#include "tests/display/display_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sim::display {
namespace {

using ::testing::ElementsAre;
using testing::feedAll;
using testing::litCount;
using testing::litCountIn;
using testing::picture;

// Both corners belong to the rectangle, so 10 to 19 is 10 by 10 pixels. The mode 2 fill from 12 to
// 17 takes 6 by 6 of them out again, which leaves (11,12) lit just beside the hole.
TEST(DisplayGraphics, FilledRectangleSetsInMode0AndClearsInMode2) {
    Display d;
    feedAll(d, "\x1bGM0;\x1bGP10,10;\x1bGfR19,19;");
    EXPECT_EQ(litCount(d.framebuffer()), 100);
    feedAll(d, "\x1bGM2;\x1bGP12,12;\x1bGfR17,17;");
    EXPECT_EQ(litCount(d.framebuffer()), 100 - 36);
    EXPECT_FALSE(d.framebuffer().pixel(12, 12));
    EXPECT_TRUE(d.framebuffer().pixel(11, 12));
}

// GL moves the graphics position to its end point, so three GL commands after one GP draw three
// joined strokes. The picture runs from y = 5 down to y = 0, so the stroke at y = 4 is its second
// row.
TEST(DisplayGraphics, LinesContinueFromWhereTheLastOneEnded) {
    Display d;
    feedAll(d, "\x1bGP1,1;\x1bGL5,1;\x1bGL5,4;\x1bGL1,4;");
    EXPECT_THAT(picture(d.framebuffer(), 0, 5, 6, 0), ElementsAre(".......",
                                                                  ".#####.",
                                                                  ".....#.",
                                                                  ".....#.",
                                                                  ".#####.",
                                                                  "......."));
    EXPECT_EQ(d.graphicsPosition(), (Point{1, 4}));
}

// In mode 1 a pixel drawn twice goes dark again, so a GL that continues a stroke must leave out
// its first pixel. The first line inverts 5 pixels, the second covers 4 but adds only 3.
TEST(DisplayGraphics, ComplementedPolylineKeepsItsJoints) {
    Display d;
    feedAll(d, "\x1bGM1;\x1bGP1,1;\x1bGL5,1;\x1bGL5,4;");
    EXPECT_TRUE(d.framebuffer().pixel(5, 1));
    EXPECT_EQ(litCount(d.framebuffer()), 5 + 3);
    // A fresh GP starts a new stroke, which inverts its first pixel again.
    feedAll(d, "\x1bGP5,4;\x1bGL5,6;");
    EXPECT_FALSE(d.framebuffer().pixel(5, 4));
}

// The top and bottom edges have 240 pixels each. The sides add 62 each, because their corners are
// already counted, for 604 in all.
TEST(DisplayGraphics, ScreenFrameOfTheGraphicsPage) {
    Display d;
    feedAll(d, "\x1bGP0,0;\x1bGR239,63;");
    EXPECT_EQ(litCount(d.framebuffer()), 2 * 240 + 2 * 62);
    for (auto [x, y] : {std::pair{0, 0}, {239, 0}, {0, 63}, {239, 63}}) EXPECT_TRUE(d.framebuffer().pixel(x, y));
}

// GZ2,1 doubles the width only, so two 8-pixel characters cover x from 10 to 41 and y from 20 to
// 27. The position is the lower left corner of the text, and GT leaves it where it was.
TEST(DisplayGraphics, GraphicsTextStandsOnTheGraphicsPosition) {
    Display d;
    // 0xDB is a full block: the whole character cell lights up.
    feedAll(d, "\x1bGF0;\x1bGZ2,1;\x1bGP10,20;\x1bGT\xdb\xdb\x04");
    EXPECT_EQ(litCount(d.framebuffer()), 32 * 8);
    EXPECT_EQ(litCountIn(d.framebuffer(), 10, 20, 41, 27), 32 * 8);
    EXPECT_EQ(d.graphicsPosition(), (Point{10, 20}));
}

// A full block lights its whole cell, so the count is 8 times the font's height and shows which
// height GF picked, not which weight.
TEST(DisplayGraphics, GraphicsFontNumbersMatchTheTextFonts) {
    for (int font : {0, 1, 2, 3, 5, 6, 7, 8}) {
        Display d;
        feedAll(d, "\x1bGF" + std::to_string(font) + ";\x1bGP0,0;\x1bGT\xdb\x04");
        EXPECT_EQ(litCount(d.framebuffer()), 8 * fontByNumber(font)->height) << "font " << font;
    }
}

// A font, write mode or cursor mode out of range is dropped and the last good value stays: font 5,
// the initial Set and cursor mode 4. Magnifications are clipped instead: in GZ0,500 the width 0
// becomes 1 and the height 500 becomes kMaxMagnification. The count holds only while 8 *
// kMaxMagnification rows fit the 64 of the screen.
TEST(DisplayGraphics, AbsurdSettingsAreIgnoredOrClipped) {
    Display d;
    feedAll(d, "\x1bGF5;\x1bGF99;\x1bGF-1;\x1bGM3;\x1bGM7;\x1b!C4;\x1b!C9;");
    EXPECT_EQ(d.graphicsFontNumber(), 5);
    EXPECT_EQ(d.graphicsWriteMode(), WriteMode::Set);
    EXPECT_EQ(d.cursorMode(), 4);
    feedAll(d, "\x1bGF0;\x1bGZ0,500;\x1bGP0,0;\x1bGT\xdb\x04");
    EXPECT_EQ(litCount(d.framebuffer()), 8 * 8 * Display::kMaxMagnification);
}

// The circle and the moved position give GC and GH something to undo.
TEST(DisplayGraphics, ClearAndHome) {
    Display d;
    feedAll(d, "\x1bGP100,30;\x1bGK10;\x1bGC\x1bGH");
    EXPECT_EQ(litCount(d.framebuffer()), 0);
    EXPECT_EQ(d.graphicsPosition(), (Point{0, 0}));
}

// In turn: one number where GP needs two, three where GfR needs two, an unknown command, and GK
// without its number. A broken GP must not move x alone, so the position is checked as well as the
// pixels.
TEST(DisplayGraphics, MalformedCommandsChangeNothing) {
    Display d;
    feedAll(d, "\x1bGP5;\x1bGfR10,10,10;\x1bGX3;\x1bGK;");
    EXPECT_EQ(litCount(d.framebuffer()), 0);
    EXPECT_EQ(d.graphicsPosition(), (Point{0, 0}));
}

// Setting the position and mode touches no pixel. A line to its own start is one pixel long, and
// complement mode is sure to change that pixel whatever it was before.
TEST(DisplayGraphics, ChangeCounterMovesOnlyWhenPixelsChange) {
    Display d;
    const auto before = d.changeCount();
    feedAll(d, "\x1bGP3,3;\x1bGM1;");
    EXPECT_EQ(d.changeCount(), before);
    feedAll(d, "\x1bGL3,3;");
    EXPECT_GT(d.changeCount(), before);
}

// The text and graphics positions are set apart from each other so that each mode shows which one
// it follows.
TEST(DisplayGraphics, CursorFollowsItsMode) {
    Display d;
    feedAll(d, "\x1bTF3;\x1bTP4,2;\x1bGP50,40;");
    struct Row {
        int mode;
        CursorView::Shape shape;
        bool blinking;
        int x, y;
    };
    // Modes 1 and 2 stand at the text position: column 4 gives x = 3 * 8 = 24, and row 2 of the
    // 16-pixel font has its bottom at y = 64 - 2 * 16 = 32. Modes 3 to 6 use the graphics
    // position. Odd modes blink, even ones don't.
    const Row rows[] = {
        {0, CursorView::Shape::None, false, 0, 0},
        {1, CursorView::Shape::Underline, true, 24, 32},
        {2, CursorView::Shape::Underline, false, 24, 32},
        {3, CursorView::Shape::Cross, true, 50, 40},
        {4, CursorView::Shape::Cross, false, 50, 40},
        {5, CursorView::Shape::Underline, true, 50, 40},
        {6, CursorView::Shape::Underline, false, 50, 40},
    };
    for (const auto& row : rows) {
        feedAll(d, "\x1b!C" + std::to_string(row.mode) + ";");
        const CursorView c = d.cursor();
        EXPECT_EQ(c.shape, row.shape) << "mode " << row.mode;
        EXPECT_EQ(c.blinking, row.blinking) << "mode " << row.mode;
        // Without a shape the position has no meaning, so the zeros in the mode 0 row are not
        // compared.
        if (c.shape != CursorView::Shape::None) {
            EXPECT_EQ(c.x, row.x) << "mode " << row.mode;
            EXPECT_EQ(c.y, row.y) << "mode " << row.mode;
        }
    }
}

// The last argument is the blink phase: false draws nothing for a blinking cursor. In the lit
// phase the centre, lit before, is inverted to dark, so only the four arms count. At (5,5) they
// must be no longer than 5 pixels to stay on the screen.
TEST(DisplayGraphics, CursorOverlayInvertsAndHidesInTheDarkPhase) {
    Framebuffer fb;
    fb.set(5, 5, true);
    CursorView cross{CursorView::Shape::Cross, true, 5, 5};
    overlayCursor(fb, cross, false);
    EXPECT_EQ(litCount(fb), 1);
    overlayCursor(fb, cross, true);
    EXPECT_FALSE(fb.pixel(5, 5));
    EXPECT_EQ(litCount(fb), 4 * CursorView::kCrossArm);
}

// The text position is moved away first, so that ending at column 1, row 1 is the demonstration's
// own doing. The title is checked only by a lower bound on its lit pixels, which leaves room for
// small changes to the drawing.
TEST(DisplayGraphics, OwnDemonstrationDrawsAFramedPicture) {
    Display d;
    feedAll(d, "\x1bTP5,3;\x1b!D");
    const Framebuffer& fb = d.framebuffer();
    for (auto [x, y] : {std::pair{0, 0}, {239, 63}, {2, 2}, {237, 61}}) EXPECT_TRUE(fb.pixel(x, y));
    EXPECT_GT(litCountIn(fb, 12, 26, 91, 57), 200);  // the big title
    EXPECT_EQ(d.textPosition(), (TextPosition{1, 1}));
}

}  // namespace
}  // namespace sim::display
