// The console's bar graph as raw bytes, at 55 percent over a full bar.
#include "sim/display/display.h"

#include "tests/display/display_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sim::display {
namespace {

using testing::feedAll;
using testing::litCountIn;
using testing::picture;

// Bytes of the bar graph for 100 and for 55 percent, write mode 0.
const std::string kBar100 =
    "\x1bGM0;\x1bGP18,9;\x1bGR37,63;"
    "\x1bGM0;\x1bGP20,11;\x1bGfR35,61;"
    "\x1bTF0;\x1bTP2,8;100%\x1bGM0;";
const std::string kBar55 =
    "\x1bGM0;\x1bGP18,9;\x1bGR37,63;"
    "\x1bGM2;\x1bGP20,38;\x1bGfR35,61;"
    "\x1bGM0;\x1bGP20,11;\x1bGfR35,38;"
    "\x1bTF0;\x1bTP2,8; 55%\x1bGM0;";

class BarGraph : public ::testing::Test {
protected:
    void SetUp() override {
        feedAll(display, kBar100);
        feedAll(display, kBar55);
    }
    const Framebuffer& fb() const { return display.framebuffer(); }
    Display display;
};

TEST_F(BarGraph, FrameRunsFromEighteenNineToThirtySevenSixtyThree) {
    for (int x = 18; x <= 37; ++x) {
        EXPECT_TRUE(fb().pixel(x, 9)) << x;
        EXPECT_TRUE(fb().pixel(x, 63)) << x;
    }
    for (int y = 9; y <= 63; ++y) {
        EXPECT_TRUE(fb().pixel(18, y)) << y;
        EXPECT_TRUE(fb().pixel(37, y)) << y;
    }
    // The one-pixel gap between frame and bar area stays dark.
    EXPECT_EQ(litCountIn(fb(), 19, 10, 19, 62) + litCountIn(fb(), 36, 10, 36, 62) +
                  litCountIn(fb(), 20, 10, 35, 10) + litCountIn(fb(), 20, 62, 35, 62),
              0);
}

TEST_F(BarGraph, BarIsSetUpToTheFillLineAndClearAbove) {
    EXPECT_EQ(litCountIn(fb(), 20, 11, 35, 38), 16 * 28);  // fill line y = 38 drawn last, set
    EXPECT_EQ(litCountIn(fb(), 20, 39, 35, 61), 0);
}

TEST_F(BarGraph, PercentageStandsBeneathTheFrameInTextRow8) {
    // " 55%" from column 2: cells x 8..39, y 0..7; the blank cell stays dark.
    EXPECT_EQ(litCountIn(fb(), 8, 0, 15, 7), 0);
    Framebuffer expected;
    Painter(expected, WriteMode::Replace).text(*fontByNumber(0), "55%", {16, 0});
    EXPECT_EQ(picture(fb(), 16, 7, 39, 0), picture(expected, 16, 7, 39, 0));
    // Nothing between the text and the frame, nothing right of the text.
    EXPECT_EQ(litCountIn(fb(), 0, 8, 239, 8), 0);
    EXPECT_EQ(litCountIn(fb(), 40, 0, 239, 63), 0);
    EXPECT_EQ(display.textPosition(), (TextPosition{6, 8}));
}

}  // namespace
}  // namespace sim::display
