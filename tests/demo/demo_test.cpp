/*
 * Checks the demo's bar graph and its two demonstration pages byte for byte against what the fake
 * driver recorded. Small builders compose the expected command strings, and each test sets the
 * mode and bar globals, calls the demo function and compares the sent bytes, the printed text and
 * the globals afterwards. The fakes and those globals are shared by the tests, so the fixture
 * resets them before each test, and loops clear the fakes again between cases because the driver's
 * record keeps growing.
 */
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "state/mode_state.h"
#include "demo/demo.h"
#include "fakes.h"

namespace {

// A command as it goes on the line: ESC, letters, parameters.
std::string cmd(const char* letters, std::initializer_list<int> params = {})
{
    // The parameters are joined by commas and closed by one semicolon, so GP with {18, 9} gives
    // ESC, "GP18,9;". A command without parameters gets no semicolon.
    std::string s = std::string("\x1b") + letters;
    const char* sep = "";
    for (int p : params) {
        s += sep + std::to_string(p);
        sep = ",";
    }
    if (params.size() != 0)
        s += ";";
    return s;
}

std::string gt(const std::string& text)
{
    // Text in graphics ends with the byte 0x04 instead of a semicolon, so it can't be built by
    // cmd().
    return "\x1bGT" + text + "\x04";
}

class Demo : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The modes and the bar are globals that outlive a test, so each test starts from these
        // values whatever ran before it.
        fake::reset();
        currentCursor = 1;
        currentWrMode = 0;
        currentBar = 50;
    }
};

// ---- bar graph -----------------------------------------------------------

// The bar graph for a percentage whose fill line lies at y = fill, with the
// cleared and the filled part present as given.
std::string bar(int fill, bool cleared, bool filled, const char* text, int wrMode)
{
    // The frame is drawn in write mode 0, the cleared part in 2 and the filled part in 0 again.
    // Both parts include row y = fill, so the order matters: the filled part comes last and leaves
    // that row set. The closing GM puts back the caller's mode.
    std::string s = cmd("GM", {0}) + cmd("GP", {18, 9}) + cmd("GR", {37, 63});
    if (cleared)
        s += cmd("GM", {2}) + cmd("GP", {20, fill}) + cmd("GfR", {35, 61});
    if (filled)
        s += cmd("GM", {0}) + cmd("GP", {20, 11}) + cmd("GfR", {35, fill});
    return s + cmd("TF", {0}) + cmd("TP", {2, 8}) + text + cmd("GM", {wrMode});
}

TEST_F(Demo, BargraphDrawsFrameClearedAndFilledPartsAndRestoresTheWriteMode)
{
    // The fill line is 11 plus half the percentage, rounded down: 55 gives 11 + 27 = 38. At 0 the
    // filled part is left out, at 100 the cleared one. The lengths are written out as a check
    // apart from bar(): 22 bytes of frame, 24 for each part and 21 for the text and mode make 67
    // or 91.
    const struct {
        int16_t prozent;
        int wrMode;
        std::string bytes;
        size_t length;
    } cases[] = {
        {0, 0, bar(11, true, false, "  0%", 0), 67},
        {5, 0, bar(13, true, true, "  5%", 0), 91},  // half a pixel lost
        {50, 0, bar(36, true, true, " 50%", 0), 91},
        {55, 0, bar(38, true, true, " 55%", 0), 91},
        {95, 0, bar(58, true, true, " 95%", 0), 91},
        {100, 0, bar(61, false, true, "100%", 0), 67},
        {45, 3, bar(33, true, true, " 45%", 3), 91},  // SET: drawn in 0 and 2 all the same
        {100, 1, bar(61, false, true, "100%", 1), 67},
    };
    for (const auto& c : cases) {
        fake::reset();
        currentWrMode = (int16_t)c.wrMode;
        Bargraph(c.prozent);
        EXPECT_EQ(fake::driver.sent, c.bytes) << c.prozent;
        EXPECT_EQ(fake::driver.sent.size(), c.length) << c.prozent;
        EXPECT_EQ(fake::platform.printed, "") << c.prozent;
        EXPECT_EQ(currentWrMode, c.wrMode);
    }
}

TEST_F(Demo, UpAndDownStepByFiveWrapAndReport)
{
    // Each key is checked for the new value, the drawing and the printed line. The ends wrap: Up
    // from 100 gives 0 and Down from 0 gives 100.
    const struct {
        const char* name;
        int16_t start;
        void (*key)(void);
        int16_t after;
        std::string bytes;
        const char* line;
    } cases[] = {
        {"first Up", 50, barUp, 55, bar(38, true, true, " 55%", 0), "Bar:  55%\n"},
        {"first Down", 50, barDown, 45, bar(33, true, true, " 45%", 0), "Bar:  45%\n"},
        {"Up from 100", 100, barUp, 0, bar(11, true, false, "  0%", 0), "Bar:   0%\n"},
        {"Down from 0", 0, barDown, 100, bar(61, false, true, "100%", 0), "Bar: 100%\n"},
        {"Up to 100", 95, barUp, 100, bar(61, false, true, "100%", 0), "Bar: 100%\n"},
        {"Down to 0", 5, barDown, 0, bar(11, true, false, "  0%", 0), "Bar:   0%\n"},
    };
    for (const auto& c : cases) {
        fake::reset();
        currentBar = c.start;
        c.key();
        EXPECT_EQ(currentBar, c.after) << c.name;
        EXPECT_EQ(fake::driver.sent, c.bytes) << c.name;
        EXPECT_EQ(fake::platform.printed, c.line) << c.name;
    }
}

TEST_F(Demo, TwentyOneUpsComeBackToTheStartAndLeaveOtherModesAlone)
{
    currentCursor = 4;
    currentWrMode = 2;
    // Steps of five from 0 to 100 make 21 positions, so 21 presses from any of these starts come
    // full circle.
    for (int16_t start : {50, 0, 100, 35}) {
        currentBar = start;
        fake::reset();
        barUp();
        std::string first = fake::driver.sent;
        // Twenty presses after the first one. From 50 the bar is back at 50 here, and the press
        // after that must draw 55 again, exactly as the first did.
        for (int n = 1; n < 21; n++)
            barUp();
        EXPECT_EQ(currentBar, start);
        barUp();
        // The record holds all the presses since the reset, so only its tail, as long as the first
        // drawing, is compared.
        EXPECT_EQ(fake::driver.sent.substr(fake::driver.sent.size() - first.size()), first);
    }
    EXPECT_EQ(currentCursor, 4);
    EXPECT_EQ(currentWrMode, 2);
}

// ---- demonstration pages -------------------------------------------------

std::string graphicsPageBytes()
{
    // GL draws on from where the last line ended, so GP is needed before each separate stroke,
    // such as the second half of an arrowhead. The five filled bars at the end start 15 pixels
    // apart and are 11 wide, 142 to 152 for the first.
    return cmd("GP", {0, 0}) + cmd("GR", {239, 63}) + cmd("GP", {8, 45}) + cmd("GZ", {2, 1}) +
           cmd("GF", {8}) + gt("GRAPHIK") + cmd("GP", {3, 46}) + cmd("GR", {122, 61}) +
           cmd("GP", {8, 17}) + cmd("GZ", {1, 1}) + cmd("GF", {5}) + gt("Zoka") +
           cmd("GP", {22, 21}) + cmd("GK", {18}) + cmd("GP", {56, 17}) + gt("Vellaxon") +
           cmd("GP", {87, 21}) + cmd("GE", {40, 11}) + cmd("GP", {222, 5}) +
           cmd("GL", {138, 5}) + cmd("GL", {138, 61}) + cmd("GL", {136, 57}) +
           cmd("GP", {138, 61}) + cmd("GL", {140, 57}) + cmd("GP", {222, 5}) +
           cmd("GL", {218, 3}) + cmd("GP", {222, 5}) + cmd("GL", {218, 7}) +
           cmd("GP", {128, 54}) + gt("U") + cmd("GP", {224, 2}) + gt("t") +
           cmd("GP", {142, 5}) + cmd("GfR", {152, 50}) + cmd("GP", {157, 5}) +
           cmd("GfR", {167, 20}) + cmd("GP", {172, 5}) + cmd("GfR", {182, 30}) +
           cmd("GP", {187, 5}) + cmd("GfR", {197, 45}) + cmd("GP", {202, 5}) +
           cmd("GfR", {212, 40});
}

std::string textPageBytes()
{
    // Each row pairs font n at column 1 with font n + 5 at column 15.
    return cmd("TF", {0}) + cmd("TP", {1, 1}) + "Font 0 (8x8)" +
           cmd("TF", {5}) + cmd("TP", {15, 1}) + "F.5 (8x8, fett)" +
           cmd("TF", {1}) + cmd("TP", {1, 2}) + "Font 1 (8x10)" +
           cmd("TF", {6}) + cmd("TP", {15, 2}) + "F.6 (8x10, fett)" +
           cmd("TF", {2}) + cmd("TP", {1, 3}) + "Font 2 (8x14)" +
           cmd("TF", {7}) + cmd("TP", {15, 3}) + "F.7 (8x14, fett)" +
           cmd("TF", {3}) + cmd("TP", {1, 4}) + "Font 3 (8x16)" +
           cmd("TF", {8}) + cmd("TP", {15, 4}) + "F.8 (8x16, fett)";
}

TEST_F(Demo, PagesSendTheirFixedBytesEveryTimeWhateverTheModes)
{
    // The sizes are counted apart from the builders, so a slip in a builder stops the test before
    // its bytes are used as the measure.
    ASSERT_EQ(graphicsPageBytes().size(), 371u);
    ASSERT_EQ(textPageBytes().size(), 214u);
    const struct {
        const char* name;
        void (*page)(void);
        std::string bytes;
    } cases[] = {
        {"graphics", graphicsDemoPage, graphicsPageBytes()},
        {"text", textDemoPage, textPageBytes()},
    };
    for (const auto& c : cases) {
        fake::reset();
        currentWrMode = 1;  // COMPLEMENT changes nothing on the line
        currentBar = 35;
        c.page();
        // The second call must send the full page again, which shows that a page doesn't depend on
        // what an earlier call left behind.
        c.page();
        EXPECT_EQ(fake::driver.sent, c.bytes + c.bytes) << c.name;
        EXPECT_EQ(fake::platform.printed, "") << c.name;
        EXPECT_EQ(currentCursor, 1);
        EXPECT_EQ(currentWrMode, 1);
        EXPECT_EQ(currentBar, 35);
    }
}

}  // namespace
