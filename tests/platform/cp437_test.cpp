/*
 * Checks the conversions between code page 437, Unicode and UTF-8 that the console code builds on.
 * Single characters are looked up in both directions, then whole strings are sent to UTF-8 and
 * back. The last tests feed Utf8Decoder byte by byte and give cp437FromUtf8 malformed input, which
 * must vanish without taking the next character with it.
 */
#include "platform/linux/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace plat {
namespace {

TEST(Cp437, ProgramTextsReachUtf8AndComeBack) {
    const std::string text = "Ung\x81ltiger Parameter: COM5\n";
    EXPECT_EQ(utf8FromCp437(text), "Ungültiger Parameter: COM5\n");
    EXPECT_EQ(cp437FromUtf8(utf8FromCp437(text)), text);
}

TEST(Cp437, KnownCharactersBothWays) {
    struct Case {
        uint8_t byte;
        char32_t cp;
    };
    // Control bytes map to the code points of the same value, not to their pictures. Byte 0xFF is
    // the no-break space, U+00A0.
    const Case cases[] = {
        {0x41, U'A'},    {0x0A, U'\n'},   {0x08, U'\b'},   {0x1B, 0x1B},    {0x7F, 0x7F},
        {0x80, U'Ç'},    {0x81, U'ü'},    {0x84, U'ä'},    {0x8E, U'Ä'},    {0x94, U'ö'},
        {0x99, U'Ö'},    {0x9A, U'Ü'},    {0x9E, U'₧'},    {0xB0, U'░'},    {0xC9, U'╔'},
        {0xDB, U'█'},    {0xE0, U'α'},    {0xE1, U'ß'},    {0xF8, U'°'},    {0xFE, U'■'},
        {0xFF, 0x00A0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int(c.byte));
        EXPECT_EQ(cp437ToUnicode(c.byte), c.cp);
        EXPECT_EQ(unicodeToCp437(c.cp), c.byte);
    }
}

TEST(Cp437, EveryByteRoundTripsThroughUtf8) {
    std::string all;
    // Covers NUL as well, which std::string carries like any other byte. A full round trip also
    // proves that no two bytes share a code point.
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
        EXPECT_EQ(unicodeToCp437(cp437ToUnicode(static_cast<uint8_t>(b))), b) << "byte " << b;
    }
    EXPECT_EQ(cp437FromUtf8(utf8FromCp437(all)), all);
}

TEST(Cp437, GlyphsMakeControlBytesVisible) {
    EXPECT_EQ(cp437GlyphToUnicode(0x01), U'☺');
    EXPECT_EQ(cp437GlyphToUnicode(0x0D), U'♪');
    EXPECT_EQ(cp437GlyphToUnicode(0x1B), U'←');
    EXPECT_EQ(cp437GlyphToUnicode(0x1F), U'▼');
    EXPECT_EQ(cp437GlyphToUnicode(0x7F), U'⌂');
    EXPECT_EQ(cp437GlyphToUnicode(0x00), U' ');
    // From 0x20 up the glyph and the plain mapping agree, except for 0x7F, which has the picture
    // of a house as a glyph but is a control character in the plain mapping.
    for (int b = 0x20; b < 0x100; ++b) {
        if (b != 0x7F) {
            EXPECT_EQ(cp437GlyphToUnicode(b), cp437ToUnicode(b)) << "byte " << b;
        }
    }
}

TEST(Cp437, CharactersOutsideTheCodePageHaveNoByte) {
    // U+263A is the glyph of byte 0x01, yet the way back doesn't accept glyphs. U+0080 is a
    // control character and must not be confused with byte 0x80, which is U+00C7.
    for (char32_t cp : {U'☺', U'€', U'Ā', U'😀', char32_t{0x80}, char32_t{0x110000}})
        EXPECT_FALSE(unicodeToCp437(cp).has_value()) << "U+" << std::hex << uint32_t(cp);
}

TEST(Utf8, EncodesAndDecodesEveryLength) {
    // The values sit on both sides of the length limits: 0x7FF is the last with two bytes and
    // 0x800 the first with three, 0xFFFF the last with three and 0x10000 the first with four.
    for (char32_t cp : {char32_t{0x41}, char32_t{0xFC}, char32_t{0x7FF}, char32_t{0x800}, char32_t{0x20AC},
                        char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x1F600}, char32_t{0x10FFFF}}) {
        std::string bytes;
        appendUtf8(bytes, cp);
        Utf8Decoder decoder;
        char32_t decoded = 0;
        std::vector<Utf8Decoder::Step> steps;
        for (char c : bytes) steps.push_back(decoder.feed(static_cast<uint8_t>(c), decoded));
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back(), Utf8Decoder::Step::kChar) << "U+" << std::hex << uint32_t(cp);
        EXPECT_EQ(decoded, cp);
        EXPECT_EQ(steps.size(), cp < 0x80 ? 1u : cp < 0x800 ? 2u : cp < 0x10000 ? 3u : 4u);
    }
    std::string replaced;
    // A surrogate and a value above U+10FFFF have no UTF-8 form; each is written as the
    // replacement character U+FFFD.
    appendUtf8(replaced, 0xD800);
    appendUtf8(replaced, 0x110000);
    EXPECT_EQ(replaced, "\uFFFD\uFFFD");
}

TEST(Utf8, MalformedInputIsDroppedAndTheNextCharacterSurvives) {
    struct Case {
        const char* what;
        std::string utf8;
        std::string cp437;
    };
    // In the case E2 82 C3 BC the byte C3 can't continue the character begun by E2. It drops the
    // two bytes before it and starts a new character, so C3 BC still gives 0x81.
    const Case cases[] = {
        {"overlong NUL", "a\xC0\x80" "b", "ab"},
        {"overlong three-byte", "\xE0\x80\xAF" "c", "c"},
        {"surrogate", "\xED\xA0\x80" "x", "x"},
        {"above U+10FFFF", "\xF4\x90\x80\x80" "y", "y"},
        {"stray continuation", "\x80z", "z"},
        {"lead byte F8", "\xF8z", "z"},
        {"cut short by ASCII", "\xC3" "A", "A"},
        {"cut short by another character", "\xE2\x82\xC3\xBC", "\x81"},
        {"lacking in CP437", "a\xE2\x82\xAC" "b", "ab"},
    };
    for (const Case& c : cases) EXPECT_EQ(cp437FromUtf8(c.utf8), c.cp437) << c.what;
}

}  // namespace
}  // namespace plat
