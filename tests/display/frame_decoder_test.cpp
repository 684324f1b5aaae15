/*
 * Feeds byte strings to a FrameDecoder and compares the items it passes to its callback, each
 * turned into a line of text by describe. Most cases sit in one table that a parameterised test
 * runs through decode, with a fresh decoder for each. The last two tests feed the decoder
 * themselves, because one looks at it in the middle of a frame and the other needs the length of
 * the text.
 */
#include "sim/display/frame_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim::display {
namespace {

using ::testing::ElementsAreArray;

// The callback holds a reference to lines, so lines is declared before the decoder and outlives
// it. A frame still open after the last byte adds no line.
std::vector<std::string> decode(const std::string& bytes) {
    std::vector<std::string> lines;
    FrameDecoder decoder([&](const Decoded& item) { lines.push_back(describe(item)); });
    for (char b : bytes) decoder.feed(uint8_t(b));
    return lines;
}

// One row of the table: the bytes as they arrive and the lines expected for them, in order.
struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> expected;
};

// GoogleTest finds this by argument type and uses it to print the parameter, so a failure shows
// the case's name instead of its raw content.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FrameDecoderTable : public ::testing::TestWithParam<Case> {};

// The matcher wants the same lines in the same order and number, so an item too many fails as
// well.
TEST_P(FrameDecoderTable, DecodesAsExpected) {
    EXPECT_THAT(decode(GetParam().bytes), ElementsAreArray(GetParam().expected));
}

// Numbers are clipped to -32768..32767, and leading zeros do no harm. A byte that cuts a frame
// short is not lost but decoded afresh: in "GK1" followed by \r, the frame is reported without the
// \r, which then comes out as text, and an ESC starts the next frame. A semicolon that ends a
// broken frame is swallowed with it.
const Case kCases[] = {
    // Well-formed frames as the console sends them.
    {"TwoParams", "\x1bGP8,45;", {"GP 8,45"}},
    {"OneParam", "\x1bGK18;", {"GK 18"}},
    {"NoParamsNoTerminator", "\x1bGC\x1bGH\x1bTH", {"GC", "GH", "TH"}},
    {"LowerCaseF", "\x1bGfR35,61;", {"GfR 35,61"}},
    {"QueriesWithQuestionMark", "\x1bT?P\x1b?V\x1b" "E?F\x1b" "EE", {"T?P", "?V", "E?F", "EE"}},
    {"SettingsCommands", "\x1b!C1;\x1b!D", {"!C 1", "!D"}},
    {"GraphicsText", "\x1bGTGRAPHIK\x04", {"GT \"GRAPHIK\""}},
    {"EmptyGraphicsText", "\x1bGT\x04", {"GT \"\""}},
    {"GraphicsTextKeepsCommandLikeBytes", "\x1bGTa;b,1\x04", {"GT \"a;b,1\""}},
    {"BackToBack", "\x1bGP0,0;\x1bGR239,63;", {"GP 0,0", "GR 239,63"}},
    {"TextAroundCommands", "A\x1bGCB", {"text \"A\"", "GC", "text \"B\""}},
    {"ControlBytesAreText", "\r\n", {"text \"\\x0d\"", "text \"\\x0a\""}},
    {"NegativeParameter", "\x1bGP-5,3;", {"GP -5,3"}},
    {"ParameterClippedHigh", "\x1bGK99999;", {"GK 32767"}},
    {"ParameterClippedLow", "\x1bGK-99999;", {"GK -32768"}},
    {"LongDigitRunClipped", "\x1bGK00000000000000000000000007;", {"GK 7"}},
    // Broken frames: reported with the reason, skipped, and the stream resynchronises.
    {"UnknownLettersSkippedToSemicolon", "\x1bXY1,2;Z",
     {"malformed \"\\x1bXY1,2;\": unknown command XY", "text \"Z\""}},
    {"UnknownLetterEndsAtNonFrameByte", "\x1bQhi",
     {"malformed \"\\x1bQ\": unknown command Q", "text \"h\"", "text \"i\""}},
    {"UnknownThirdLetter", "\x1bGfX1;", {"malformed \"\\x1bGfX1;\": unknown command GfX"}},
    {"NoParams", "\x1bGP;", {"malformed \"\\x1bGP;\": GP needs 2 numbers, got 0"}},
    {"TooFewParams", "\x1bGP5;\x1bGC", {"malformed \"\\x1bGP5;\": GP needs 2 numbers, got 1", "GC"}},
    {"TooManyParams", "\x1bGP1,2,3;\x1bGC", {"malformed \"\\x1bGP1,2,3;\": GP needs 2 numbers, got more", "GC"}},
    {"EmptyParam", "\x1bGP,5;", {"malformed \"\\x1bGP,5;\": GP: the 1st number is empty"}},
    {"EmptySecondParam", "\x1bGL5,;", {"malformed \"\\x1bGL5,;\": GL: the 2nd number is empty"}},
    {"MinusInsideNumber", "\x1bGP5-3,1;", {"malformed \"\\x1bGP5-3,1;\": GP: '-' inside the 1st number"}},
    {"LetterInsideNumber", "\x1bGK1X;", {"malformed \"\\x1bGK1X;\": GK: \"X\" in the 1st number"}},
    {"OtherByteInsideNumber", "\x1bGK1\r", {"malformed \"\\x1bGK1\": GK cut short by \"\\x0d\"", "text \"\\x0d\""}},
    {"MissingSemicolonBeforeNextEsc", "\x1bGP1,2\x1bGC", {"malformed \"\\x1bGP1,2\": GP cut short by ESC", "GC"}},
    {"EscRightAfterEsc", "\x1b\x1bGC", {"malformed \"\\x1b\": no command after ESC", "GC"}},
    {"EscInsideGraphicsText", "\x1bGTab\x1bGC",
     {"malformed \"\\x1bGTab\": GT text cut short by ESC (no EOT)", "GC"}},
    {"ParamlessCommandGivenParams", "\x1bGC5;", {"GC", "text \"5\"", "text \";\""}},
};

// The name of the case becomes part of the test's name, so it must be unique and made of letters
// and digits only.
INSTANTIATE_TEST_SUITE_P(Frames, FrameDecoderTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// T?P has no terminator, so its last letter completes it at once. Until then the callback must not
// run.
TEST(FrameDecoder, HoldsBackAnUnfinishedFrame) {
    std::vector<std::string> lines;
    FrameDecoder decoder([&](const Decoded& item) { lines.push_back(describe(item)); });
    for (char b : std::string("\x1bT?")) decoder.feed(uint8_t(b));
    EXPECT_TRUE(decoder.inFrame());
    EXPECT_TRUE(lines.empty());
    decoder.feed('P');
    EXPECT_FALSE(decoder.inFrame());
    EXPECT_THAT(lines, ElementsAreArray({"T?P"}));
}

// textLength keeps the size of the latest item only. If the frame ended at the limit, the
// remaining x bytes would arrive as text and overwrite it, so the check also shows that the frame
// stays open until 0x04. The 1000 bytes must stay above kMaxTextBytes for the cut to happen.
TEST(FrameDecoder, CutsOverlongGraphicsText) {
    std::size_t textLength = 0;
    FrameDecoder decoder([&](const Decoded& item) { textLength = item.text.size(); });
    decoder.feed(0x1B);
    decoder.feed('G');
    decoder.feed('T');
    for (int i = 0; i < 1000; ++i) decoder.feed('x');
    decoder.feed(0x04);
    EXPECT_EQ(textLength, FrameDecoder::kMaxTextBytes);
}

}  // namespace
}  // namespace sim::display
