/*
 * Draws single shapes with a Painter into an empty Framebuffer and checks the pixels, as rows of
 * text or by counting them. The Painter writes straight into the framebuffer it was given, in the
 * write mode it was made with, and y counts upwards. Several tests use Complement to find pixels
 * that a shape visits twice, since the second visit would turn them dark again.
 */
#include "sim/display/painter.h"

#include "tests/display/display_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sim::display {
namespace {

using ::testing::ElementsAre;
using testing::litCount;
using testing::picture;

// The line goes 4 to the right and 2 up, with one pixel in each column. At x = 2 the exact height
// is 1.5 and at x = 4 it is 2.5, and both are rounded up here.
TEST(Painter, LineIncludesBothEndsAndSteps) {
    Framebuffer fb;
    Painter(fb, WriteMode::Replace).line({1, 1}, {5, 3});
    EXPECT_THAT(picture(fb, 0, 4, 6, 0), ElementsAre(".......",
                                                     "....##.",
                                                     "..##...",
                                                     ".#.....",
                                                     "......."));
}

// Of the first line only x from 0 to 3 is on the screen. The diagonal meets y = 5 at x = 5, just
// outside the picture compared. Reading a pixel off the screen gives false.
TEST(Painter, LineIsClippedAtTheEdges) {
    Framebuffer fb;
    Painter p(fb, WriteMode::Replace);
    p.line({-10, 5}, {3, 5});
    p.line({-32768, -32768}, {32767, 32767});  // absurd ends must not hurt
    EXPECT_THAT(picture(fb, 0, 5, 4, 5), ElementsAre("####."));
    EXPECT_TRUE(fb.pixel(63, 63));
    EXPECT_FALSE(fb.pixel(-1, 5));
}

// A pattern of lit and dark pixels, then a 2x2 fill over its corner in each
// mode.
TEST(Painter, FillHonoursEachWriteMode) {
    // The pixel at (2,0) lies outside the fill and must stay lit in each mode. Replace and Set
    // give the same result because a fill has no background. Complement turns the two lit pixels
    // under it dark and the two dark ones lit.
    struct Row {
        WriteMode mode;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {WriteMode::Replace, {"##.", "###"}},
        {WriteMode::Set, {"##.", "###"}},
        {WriteMode::Clear, {"...", "..#"}},
        {WriteMode::Complement, {"#..", "#.#"}},
    };
    for (const auto& row : rows) {
        Framebuffer fb;
        fb.set(1, 1, true);
        fb.set(1, 0, true);
        fb.set(2, 0, true);
        // before: ".#." over ".##"
        Painter(fb, row.mode).rectFill({0, 0}, {1, 1});
        EXPECT_EQ(picture(fb, 0, 1, 2, 0), row.expected) << "mode " << int(row.mode);
    }
}

// Sorted and clipped, the corners leave x from 0 to 3 and y from 0 to 2, which is 12 pixels.
TEST(Painter, FillTakesCornersInAnyOrderAndClips) {
    Framebuffer fb;
    Painter(fb, WriteMode::Set).rectFill({3, 2}, {-100000, -5});
    EXPECT_EQ(litCount(fb), 4 * 3);
    EXPECT_TRUE(fb.pixel(0, 0));
    EXPECT_TRUE(fb.pixel(3, 2));
}

// Each corner belongs to two sides. Were both to draw it, Complement would leave it dark.
TEST(Painter, OutlineDrawsEachPixelOnce) {
    Framebuffer fb;
    Painter(fb, WriteMode::Complement).rectOutline({1, 1}, {4, 3});
    EXPECT_THAT(picture(fb, 0, 4, 5, 0), ElementsAre("......",
                                                     ".####.",
                                                     ".#..#.",
                                                     ".####.",
                                                     "......"));
}

// With no width or no height, two opposite sides fall on each other and would cancel out in
// Complement. They must be drawn as one line, of 4 pixels and of 3.
TEST(Painter, DegenerateOutlinesAreLines) {
    Framebuffer fb;
    Painter(fb, WriteMode::Complement).rectOutline({2, 2}, {2, 5});
    Painter(fb, WriteMode::Complement).rectOutline({10, 1}, {12, 1});
    EXPECT_EQ(litCount(fb), 4 + 3);
}

// Mirrored points of a circle coincide at its extremes, here (7,10), (13,10), (10,7) and (10,13),
// so each must be drawn just once to stay lit. The picture leaves a margin of one pixel to show
// that nothing goes beyond the radius.
TEST(Painter, CircleTouchesItsFourExtremesOnce) {
    Framebuffer fb;
    Painter(fb, WriteMode::Complement).circle({10, 10}, 3);
    EXPECT_THAT(picture(fb, 6, 14, 14, 6), ElementsAre(".........",
                                                       "...###...",
                                                       "..#...#..",
                                                       ".#.....#.",
                                                       ".#.....#.",
                                                       ".#.....#.",
                                                       "..#...#..",
                                                       "...###...",
                                                       "........."));
}

// With radius 0 all mirrored points are the centre itself.
TEST(Painter, ZeroRadiusCircleIsOnePixel) {
    Framebuffer fb;
    Painter(fb, WriteMode::Replace).circle({7, 7}, 0);
    EXPECT_EQ(litCount(fb), 1);
    EXPECT_TRUE(fb.pixel(7, 7));
}

// The whole outline lies far outside the screen. Its coordinates reach 120 + 32767 = 32887, more
// than a signed 16-bit number holds, and must not wrap round into the picture.
TEST(Painter, HugeCircleAroundTheScreenStaysOffIt) {
    Framebuffer fb;
    Painter(fb, WriteMode::Replace).circle({120, 32}, 32767);
    EXPECT_EQ(litCount(fb), 0);
}

// The tips are at 87 - 40 = 47 and 87 + 40 = 127 across, and at 21 - 11 = 10 and 21 + 11 = 32
// upwards. Set hides a pixel drawn twice while Complement loses it, so equal pictures mean that no
// pixel was cancelled.
TEST(Painter, EllipseReachesItsHalfAxesAndIsDrawnOnce) {
    Framebuffer once, complemented;
    Painter(once, WriteMode::Set).ellipse({87, 21}, 40, 11);
    Painter(complemented, WriteMode::Complement).ellipse({87, 21}, 40, 11);
    for (auto [x, y] : {std::pair{47, 21}, {127, 21}, {87, 10}, {87, 32}}) EXPECT_TRUE(once.pixel(x, y)) << x << "," << y;
    EXPECT_FALSE(once.pixel(46, 21));
    EXPECT_FALSE(once.pixel(87, 33));
    EXPECT_TRUE(once.samePixels(complemented));
}

// A half axis of 5 reaches 5 pixels to either side of the centre, so the line has 2 * 5 + 1 = 11.
TEST(Painter, FlatEllipseIsALine) {
    Framebuffer fb;
    Painter(fb, WriteMode::Replace).ellipse({20, 20}, 5, 0);
    EXPECT_EQ(litCount(fb), 11);
    EXPECT_TRUE(fb.pixel(15, 20));
    EXPECT_TRUE(fb.pixel(25, 20));
}

// The last argument of the second line leaves out its first pixel, which the line before has
// already drawn. That makes 4 + 3 pixels; without it the joint would be inverted back and 6 would
// remain.
TEST(Painter, PolylineJointSurvivesComplement) {
    Framebuffer fb;
    Painter p(fb, WriteMode::Complement);
    p.line({0, 0}, {3, 0});
    p.line({3, 0}, {3, 3}, true);
    EXPECT_TRUE(fb.pixel(3, 0));
    EXPECT_EQ(litCount(fb), 7);
}

// A blank has no lit pixels, so only the treatment of its background shows: Replace writes all 64
// pixels dark, while Set leaves them alone.
TEST(Painter, GlyphReplaceClearsTheCellButSetKeepsIt) {
    const Font& font = *fontByNumber(0);
    Framebuffer replaced, set;
    Painter(replaced, WriteMode::Set).rectFill({0, 0}, {7, 7});
    Painter(set, WriteMode::Set).rectFill({0, 0}, {7, 7});
    Painter(replaced, WriteMode::Replace).glyph(font, ' ', {0, 0});
    Painter(set, WriteMode::Set).glyph(font, ' ', {0, 0});
    EXPECT_EQ(litCount(replaced), 0);
    EXPECT_EQ(litCount(set), 64);
}

// The factors are width 2 and height 3, so the 8 by 8 cell becomes 16 by 24. From (10,20) it ends
// at x = 25 and y = 43, and the two dark pixels checked lie one step beyond.
TEST(Painter, GlyphIsMagnifiedFromItsLowerLeftCorner) {
    const Font& font = *fontByNumber(0);
    Framebuffer fb;
    Painter(fb, WriteMode::Replace).glyph(font, 0xDB, {10, 20}, 2, 3);  // full block
    EXPECT_EQ(litCount(fb), 16 * 24);
    EXPECT_TRUE(fb.pixel(10, 20));
    EXPECT_TRUE(fb.pixel(25, 43));
    EXPECT_FALSE(fb.pixel(26, 43));
    EXPECT_FALSE(fb.pixel(25, 44));
}

}  // namespace
}  // namespace sim::display
