// The PNG writer read back with libpng, and the terminal renderer.
#include "sim/display/picture_file.h"
#include "sim/display/png_writer.h"
#include "sim/display/terminal_renderer.h"

#include <png.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace sim::display {
namespace {

// Draws dots into a Framebuffer, turns them into a PNG file or lines of terminal characters, and
// compares the result with the dots. For pictures, readPng opens the file and decode fills a
// ReadImage, whose rows run from the top while the framebuffer's y runs from the bottom. For the
// terminal, terminalLayout first picks a style and size for the space given, and renderForTerminal
// draws by that layout as UTF-8 strings.
struct ReadImage {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    std::vector<std::vector<png_byte>> rows;
    std::vector<png_bytep> rowPointers;
};

// No C++ locals here: libpng leaves by longjmp on a broken file.
bool decode(FILE* file, ReadImage* img) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 on the first pass; a libpng error in a later call jumps back here with a
    // nonzero value, and both structs are released. The file stays open for readPng to close.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    img->width = png_get_image_width(png, info);
    img->height = png_get_image_height(png, info);
    // Depth and colour type are taken before the palette is expanded, so they describe the file
    // itself.
    img->bitDepth = png_get_bit_depth(png, info);
    img->colourType = png_get_color_type(png, info);
    // A palette's pixels are read as their colours.
    if (img->colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
        png_read_update_info(png, info);
    }
    // The row size must be asked for after the update above, which makes it 3 bytes a pixel for a
    // palette; a one-bit picture 240 wide stays packed in 30 bytes. All rows exist before their
    // addresses are taken, since a later resize would leave rowPointers dangling.
    img->rows.assign(img->height, std::vector<png_byte>(png_get_rowbytes(png, info)));
    for (auto& row : img->rows) img->rowPointers.push_back(row.data());
    png_read_image(png, img->rowPointers.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Returns an image of width 0 when the file cannot be opened or decoded. A failed decode may
// already have set the sizes, so the result is reset, and the tests' ASSERT on the width stops
// them before they index rows.
ReadImage readPng(const std::string& path) {
    ReadImage img;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return img;
    if (!decode(file, &img)) img = ReadImage{};
    std::fclose(file);
    return img;
}

class PngWriter : public ::testing::Test {
protected:
    // The process id keeps test programs that run at the same time out of each other's directory.
    // The dot at x = 9 lies inside a byte, so pixels packed in reverse bit order would show it at
    // column 14.
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("display-png-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        fb.set(0, 0, true);     // bottom left
        fb.set(239, 63, true);  // top right
        fb.set(9, 63, true);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path dir;
    Framebuffer fb;
};

// Works only on one-bit greyscale rows, where a 0 bit is black and the leftmost pixel is the top
// bit of its byte. Column 9 is byte 1, mask 0x80 >> 1 = 0x40.
bool darkAt(const ReadImage& img, int col, int row) { return !(img.rows[row][col / 8] & (0x80 >> (col % 8))); }

TEST_F(PngWriter, OneBitImageHasADisplayPixelPerImagePixelBlackOnWhite) {
    const std::string path = dir / "screen.png";
    std::string error;
    ASSERT_TRUE(replacePictureFile(fb, path, {}, &error)) << error;
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    const ReadImage img = readPng(path);
    ASSERT_EQ(img.width, 240u);
    ASSERT_EQ(img.height, 64u);
    EXPECT_EQ(img.bitDepth, 1);
    EXPECT_EQ(img.colourType, PNG_COLOR_TYPE_GRAY);
    int dark = 0;
    for (int row = 0; row < 64; ++row)
        for (int col = 0; col < 240; ++col) dark += darkAt(img, col, row);
    EXPECT_EQ(dark, 3);
    EXPECT_TRUE(darkAt(img, 0, 63));   // y = 0 is the image's last row
    EXPECT_TRUE(darkAt(img, 239, 0));
    EXPECT_TRUE(darkAt(img, 9, 0));
}

TEST_F(PngWriter, ScaledImageInLcdColours) {
    const std::string path = dir / "big.png";
    ASSERT_TRUE(writePng(fb, path, {5, PictureColours::Lcd}));
    const ReadImage img = readPng(path);
    ASSERT_EQ(img.width, 1200u);
    ASSERT_EQ(img.height, 320u);
    EXPECT_EQ(img.colourType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(img.bitDepth, 2) << "three colours take two bits";
    auto colourAt = [&](int col, int row) {
        const png_byte* p = &img.rows[row][col * 3];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    const std::vector<int> dark{kLcdDarkDot.r, kLcdDarkDot.g, kLcdDarkDot.b};
    const std::vector<int> light{kLcdLightDot.r, kLcdLightDot.g, kLcdLightDot.b};
    const std::vector<int> gap{kLcdBackground.r, kLcdBackground.g, kLcdBackground.b};
    // At scale 5 the last column and row of each block belong to the grid: 319 % 5 = 4 is a gap,
    // while column 3 and row 318, both with remainder 3, are inside dot (0,0). Column 5 starts the
    // block of x = 1, which is unlit.
    EXPECT_EQ(colourAt(0, 319), gap);      // the grid line at the block's edge
    EXPECT_EQ(colourAt(0, 315), dark);     // (0,0) scaled: rows 315..319
    EXPECT_EQ(colourAt(3, 318), dark);
    EXPECT_EQ(colourAt(5, 315), light);
}

TEST_F(PngWriter, ScaledImageBlackOnWhiteHasBlocksOfOneBitPixels) {
    const std::string path = dir / "big-bw.png";
    ASSERT_TRUE(writePng(fb, path, {3, PictureColours::BlackOnWhite}));
    const ReadImage img = readPng(path);
    ASSERT_EQ(img.width, 720u);
    ASSERT_EQ(img.height, 192u);
    EXPECT_EQ(img.bitDepth, 1);
    int dark = 0;
    for (int row = 0; row < 192; ++row)
        for (int col = 0; col < 720; ++col) dark += darkAt(img, col, row);
    EXPECT_EQ(dark, 3 * 9);
    EXPECT_TRUE(darkAt(img, 0, 191));  // (0,0) scaled: columns 0..2, rows 189..191
    EXPECT_TRUE(darkAt(img, 2, 189));
    EXPECT_FALSE(darkAt(img, 3, 191));
    EXPECT_TRUE(darkAt(img, 719, 0));
}

// Every image pixel of a busy screen at each scale and in both colours, so
// that rows shared between image lines and the packing of pixels cannot
// put a dot, a gap or a colour anywhere else.
TEST_F(PngWriter, EveryPixelAtEveryScaleIsTheScreensOwn) {
    Framebuffer busy;
    // The pattern repeats every 7 pixels, out of step with the 8 pixels of a byte, and each row is
    // shifted against its neighbour, so a slipped bit or a misplaced row shows.
    for (int y = 0; y < Framebuffer::kHeight; ++y)
        for (int x = 0; x < Framebuffer::kWidth; ++x) busy.set(x, y, (x * 5 + y * 3) % 7 < 3);
    for (int scale : {1, 2, 4, 7, 16}) {
        for (PictureColours colours : {PictureColours::BlackOnWhite, PictureColours::Lcd}) {
            SCOPED_TRACE(std::to_string(scale) + (colours == PictureColours::Lcd ? " lcd" : " bw"));
            const std::string path = dir / "every.png";
            ASSERT_TRUE(writePng(busy, path, {scale, colours}));
            const ReadImage img = readPng(path);
            ASSERT_EQ(img.width, png_uint_32(240 * scale));
            ASSERT_EQ(img.height, png_uint_32(64 * scale));
            const bool grid = colours == PictureColours::Lcd && scale >= kLcdGridFromScale;
            int wrong = 0;
            for (int row = 0; row < int(img.height); ++row) {
                for (int col = 0; col < int(img.width); ++col) {
                    // Maps an image pixel back to its screen pixel: at scale 4, column 9 and row 6
                    // give x = 2 and y = 62.
                    const bool lit = busy.pixel(col / scale, 63 - row / scale);
                    if (colours == PictureColours::BlackOnWhite) {
                        wrong += darkAt(img, col, row) != lit;
                        continue;
                    }
                    const bool gap = grid && (col % scale == scale - 1 || row % scale == scale - 1);
                    const Rgb want = gap ? kLcdBackground : lit ? kLcdDarkDot : kLcdLightDot;
                    const png_byte* p = &img.rows[row][col * 3];
                    wrong += p[0] != want.r || p[1] != want.g || p[2] != want.b;
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(PictureColoursTest, NamesAndDefaults) {
    EXPECT_EQ(parsePictureColours("bw"), PictureColours::BlackOnWhite);
    EXPECT_EQ(parsePictureColours("lcd"), PictureColours::Lcd);
    EXPECT_EQ(parsePictureColours("LCD"), std::nullopt);
    EXPECT_EQ(parsePictureColours(""), std::nullopt);
    EXPECT_EQ(defaultPictureColours(1), PictureColours::BlackOnWhite);
    EXPECT_EQ(defaultPictureColours(2), PictureColours::Lcd);
}

// A missing directory must be reported with the path in the message, and a scale of 0 must fail
// without leaving a file behind.
TEST_F(PngWriter, ReportsAnUnwritablePathAndABadScale) {
    std::string error;
    EXPECT_FALSE(replacePictureFile(fb, (dir / "missing" / "x.png").string(), {}, &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
    EXPECT_FALSE(writePng(fb, (dir / "y.png").string(), {0, PictureColours::BlackOnWhite}, &error));
    EXPECT_FALSE(std::filesystem::exists(dir / "y.png"));
}

struct LayoutCase {
    int columns, lines;
    TerminalStyle style;
    int pictureColumns, pictureLines, percent;
};

TEST(TerminalRenderer, LayoutIsTheLargestThatFits) {
    // A Braille cell holds 2 x 4 dots. 80 columns give 160 dots for 240 pixels, 66 percent with
    // the fraction dropped, and 64 rows shrink to 42.7, which need 11 lines. With 10 lines the
    // height decides: 40 dots for 64 rows is 62 percent, and 150 dots across take 75 columns. The
    // 1 x 1 case comes to 0.8 percent but must report 1.
    const LayoutCase cases[] = {
        {240, 32, TerminalStyle::HalfBlocks, 240, 32, 100},
        {239, 32, TerminalStyle::Braille, 120, 16, 100},
        {240, 31, TerminalStyle::Braille, 120, 16, 100},
        {120, 16, TerminalStyle::Braille, 120, 16, 100},
        {119, 40, TerminalStyle::ScaledBraille, 119, 16, 99},
        {80, 40, TerminalStyle::ScaledBraille, 80, 11, 66},
        {200, 10, TerminalStyle::ScaledBraille, 75, 10, 62},  // the lines are the limit
        {40, 5, TerminalStyle::ScaledBraille, 38, 5, 31},
        {1, 1, TerminalStyle::ScaledBraille, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.lines));
        const TerminalLayout layout = terminalLayout(c.columns, c.lines);
        EXPECT_EQ(layout.style, c.style);
        EXPECT_EQ(layout.columns, c.pictureColumns);
        EXPECT_EQ(layout.lines, c.pictureLines);
        EXPECT_EQ(layout.percent, c.percent);
        const auto rendered = renderForTerminal(Framebuffer{}, layout);
        EXPECT_EQ(int(rendered.size()), layout.lines);
        // fitToColumns leaves a line unchanged only if it already fits, which makes it a width
        // check here.
        for (const auto& line : rendered) EXPECT_EQ(fitToColumns(line, layout.columns), line) << "wider than said";
    }
}

// At 80 x 24 three screen pixels share two dots in each direction, so picking single pixels to
// sample would lose some; a lit pixel must survive the shrinking.
TEST(TerminalRenderer, ScaledBrailleKeepsThinLinesAndCorners) {
    Framebuffer fb;
    for (int x = 0; x < Framebuffer::kWidth; ++x) fb.set(x, 31, true);  // one pixel high
    fb.set(239, 0, true);                                                // bottom right corner
    const TerminalLayout layout = terminalLayout(80, 24);
    ASSERT_EQ(layout.style, TerminalStyle::ScaledBraille);
    const auto lines = renderForTerminal(fb, layout);
    const std::string blank = "\u2800";
    auto cellAt = [&](std::size_t line, std::size_t column) { return lines[line].substr(column * 3, 3); };
    // Only the rule can light column 0, as the corner dot is at the far right. If no line has it,
    // the index stays 0 and the loop below fails on the blank first line.
    std::size_t lineWithRule = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (cellAt(i, 0) != blank) lineWithRule = i;
    for (int column = 0; column < layout.columns; ++column)
        EXPECT_NE(cellAt(lineWithRule, std::size_t(column)), blank) << "the line is broken at column " << column;
    EXPECT_NE(cellAt(lines.size() - 1, std::size_t(layout.columns - 1)), blank) << "the corner pixel is lost";
}

TEST(TerminalRenderer, FitToColumnsCutsBetweenCharacters) {
    EXPECT_EQ(fitToColumns("abcdef", 3), "abc");
    EXPECT_EQ(fitToColumns("ab", 3), "ab");
    EXPECT_EQ(fitToColumns("\u2800\u2801\u2802", 2), "\u2800\u2801");
    EXPECT_EQ(fitToColumns("x", 0), "");
}

TEST(TerminalRenderer, HalfBlocksShowTwoRowsPerLine) {
    Framebuffer fb;
    fb.set(0, 63, true);  // top row
    fb.set(1, 62, true);  // second row
    fb.set(2, 63, true);
    fb.set(2, 62, true);
    fb.set(239, 0, true);
    const auto lines = renderForTerminal(fb, terminalLayout(240, 32));
    ASSERT_EQ(lines.size(), 32u);
    // Three block characters of three bytes each and one space make the 10 bytes.
    EXPECT_EQ(lines[0].substr(0, 10), "\u2580\u2584\u2588 ");
    EXPECT_EQ(lines[31], std::string(239, ' ') + "\u2584");
}

TEST(TerminalRenderer, BrailleCellsHoldTwoByFourPixels) {
    Framebuffer fb;
    fb.set(0, 63, true);  // dot 1
    fb.set(1, 62, true);  // dot 5
    fb.set(1, 60, true);  // dot 8
    fb.set(239, 0, true);
    const auto lines = renderForTerminal(fb, terminalLayout(120, 16));
    ASSERT_EQ(lines.size(), 16u);
    // Dots 1, 5 and 8 are the bits 0x01, 0x10 and 0x80, which add up to 0x91 above U+2800.
    EXPECT_EQ(lines[0].substr(0, 6), "\u2891\u2800");
    EXPECT_EQ(lines[15].substr(119 * 3), "\u2880");
}

}  // namespace
}  // namespace sim::display
