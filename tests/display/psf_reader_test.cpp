// The build's PSF reader, on small made-up fonts and on a real console font.
#include "sim/display/fontgen/code_pages.h"
#include "sim/display/fontgen/psf_reader.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sim::display::fontgen {
namespace {

void putLe32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Three 8x2 glyphs; glyph 1 stands for 'A' and U+00C4, glyph 2 for U+2500,
// and a sequence entry that must not count.
std::vector<uint8_t> psf2Font() {
    std::vector<uint8_t> b = {0x72, 0xB5, 0x4A, 0x86};
    for (uint32_t v : {0u, 32u, 1u, 3u, 2u, 2u, 8u}) putLe32(b, v);
    b.insert(b.end(), {0x00, 0x00, 0x81, 0x42, 0xFF, 0x00});
    b.push_back(0xFF);                                    // glyph 0: no characters
    b.insert(b.end(), {'A', 0xC3, 0x84, 0xFE, 'B', 0xCC, 0x88, 0xFF});  // "B + diaeresis" sequence
    b.insert(b.end(), {0xE2, 0x94, 0x80, 0xFF});
    return b;
}

TEST(PsfReader, ReadsVersion2WithItsUnicodeTable) {
    const PsfFont font = parsePsf(psf2Font());
    EXPECT_EQ(font.width, 8u);
    EXPECT_EQ(font.height, 2u);
    ASSERT_EQ(font.glyphs.size(), 3u);
    EXPECT_EQ(font.glyphs[1], (std::vector<uint8_t>{0x81, 0x42}));
    EXPECT_EQ(font.find(U'A'), 1u);
    EXPECT_EQ(font.find(U'\u00C4'), 1u);
    EXPECT_EQ(font.find(U'\u2500'), 2u);
    EXPECT_FALSE(font.find(U'B')) << "characters of a sequence are not the glyph's own";
}

TEST(PsfReader, ReadsVersion1WithItsUnicodeTable) {
    std::vector<uint8_t> b = {0x36, 0x04, 0x02, 1};  // 256 glyphs of one row, with table
    for (int g = 0; g < 256; ++g) b.push_back(uint8_t(g));
    for (int g = 0; g < 256; ++g) {
        if (g == 0x41) b.insert(b.end(), {0x41, 0x00, 0x91, 0x03});  // 'A' and Greek Alpha
        b.insert(b.end(), {0xFF, 0xFF});
    }
    const PsfFont font = parsePsf(b);
    EXPECT_EQ(font.height, 1u);
    EXPECT_EQ(font.glyphs.size(), 256u);
    EXPECT_EQ(font.find(U'\u0391'), 0x41u);
    EXPECT_EQ(font.glyphs[0x41][0], 0x41);
}

TEST(PsfReader, RefusesDamagedFonts) {
    auto cut = psf2Font();
    cut.resize(36);  // into the glyph data
    EXPECT_THROW(parsePsf(cut), std::runtime_error);
    EXPECT_THROW(parsePsf({'n', 'o', 'p', 'e'}), std::runtime_error);
    EXPECT_THROW(readPsfFile("/nonexistent/font.psf.gz"), std::runtime_error);
}

TEST(PsfReader, ReadsAGzippedConsoleFont) {
    const PsfFont font = readPsfFile("/usr/share/consolefonts/lat1-12.psf.gz");
    EXPECT_EQ(font.height, 12u);
    ASSERT_TRUE(font.find(U'A'));
    int lit = 0;
    for (uint8_t row : font.glyphs[*font.find(U'A')]) lit += row != 0;
    EXPECT_GT(lit, 4);
}

TEST(CodePages, Page865DiffersFrom437InThreePlaces) {
    int differences = 0;
    for (int i = 0; i < 256; ++i) differences += cp437()[i] != cp865()[i];
    EXPECT_EQ(differences, 3);
    EXPECT_EQ(cp437()[0x81], U'\u00FC');
    EXPECT_EQ(cp437()[0xDB], U'\u2588');
    EXPECT_FALSE(codePageByName("cp850"));
}

}  // namespace
}  // namespace sim::display::fontgen
