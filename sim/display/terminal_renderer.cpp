/*
 * Draws the display as lines of text in two steps. terminalLayout() picks a style and a picture
 * size from the room there is, and renderForTerminal() hands the frame to the drawer for that
 * style. Half blocks read the framebuffer directly, while braille and ASCII first pass through
 * sampleDots(), which at full size gives one dot per pixel. No state is kept between calls, so a
 * layout can serve many frames until the terminal changes size.
 */
#include "sim/display/terminal_renderer.h"

#include <algorithm>

namespace sim::display {
namespace {

constexpr int kBrailleCellWidth = 2;
constexpr int kBrailleCellHeight = 4;
constexpr char32_t kBrailleBlank = 0x2800;
// Dot bits of a braille cell by [row][column], rows from the top.
constexpr uint8_t kBrailleDot[kBrailleCellHeight][kBrailleCellWidth] = {
    {0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};

constexpr char32_t kUpperHalf = 0x2580;
constexpr char32_t kLowerHalf = 0x2584;
constexpr char32_t kFullBlock = 0x2588;

// Handles code points up to 0xFFFF, which covers the block and braille characters used here; a
// larger one would need a fourth byte. For example 0x2584 becomes E2 96 84.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Screen rows counted from the top, as a terminal counts its lines.
bool litFromTop(const Framebuffer& fb, int x, int rowFromTop) {
    // The framebuffer's y runs upwards: with 64 rows, row 0 from the top is y = 63.
    return fb.pixel(x, Framebuffer::kHeight - 1 - rowFromTop);
}

std::vector<std::string> halfBlocks(const Framebuffer& fb) {
    std::vector<std::string> lines;
    for (int top = 0; top < Framebuffer::kHeight; top += 2) {
        std::string line;
        for (int x = 0; x < Framebuffer::kWidth; ++x) {
            const bool upper = litFromTop(fb, x, top);
            // Reads the row below without a bounds check, which relies on the display having an
            // even number of rows.
            const bool lower = litFromTop(fb, x, top + 1);
            if (upper && lower) appendUtf8(line, kFullBlock);
            else if (upper) appendUtf8(line, kUpperHalf);
            else if (lower) appendUtf8(line, kLowerHalf);
            else line += ' ';
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// The display pixels that dot `index` of `dots` stands for along a side of
// `pixels`: [first, last).
std::pair<int, int> pixelSpan(int index, int dots, int pixels) {
    // Rounding both ends down the same way makes each span start where the one before ended, so no
    // pixel is skipped. With 100 dots for 240 pixels, dots 0, 1 and 2 cover [0,2), [2,4) and
    // [4,7).
    const int first = index * pixels / dots;
    return {first, std::max(first + 1, (index + 1) * pixels / dots)};
}

// A picture of dotsWide x dotsHigh dots (the display's size or less).
std::vector<std::vector<bool>> sampleDots(const Framebuffer& fb, int dotsWide, int dotsHigh) {
    std::vector<std::vector<bool>> dots(static_cast<std::size_t>(dotsHigh),
                                        std::vector<bool>(static_cast<std::size_t>(dotsWide)));
    for (int v = 0; v < dotsHigh; ++v) {
        const auto [top, bottom] = pixelSpan(v, dotsHigh, Framebuffer::kHeight);
        for (int u = 0; u < dotsWide; ++u) {
            const auto [left, right] = pixelSpan(u, dotsWide, Framebuffer::kWidth);
            bool lit = false;
            // Both loops stop at the first lit pixel, since one is enough to light the dot.
            for (int y = top; y < bottom && !lit; ++y)
                for (int x = left; x < right && !lit; ++x) lit = litFromTop(fb, x, y);
            dots[std::size_t(v)][std::size_t(u)] = lit;
        }
    }
    return dots;
}

std::vector<std::string> braille(const Framebuffer& fb, int dotsWide, int dotsHigh) {
    const auto dots = sampleDots(fb, dotsWide, dotsHigh);
    // Dots beyond the right or bottom edge read as dark, because a scaled picture need not fill
    // its last cells: 42 dots high take 11 lines, and the last line has only two rows of dots.
    auto at = [&](int u, int v) { return u < dotsWide && v < dotsHigh && dots[std::size_t(v)][std::size_t(u)]; };
    std::vector<std::string> lines;
    for (int top = 0; top < dotsHigh; top += kBrailleCellHeight) {
        std::string line;
        for (int left = 0; left < dotsWide; left += kBrailleCellWidth) {
            // The dot bits are the low eight bits of the code point, so they can be ORed in: the
            // top left and bottom right dots give 0x2800 | 0x01 | 0x80 = 0x2881.
            char32_t cell = kBrailleBlank;
            for (int r = 0; r < kBrailleCellHeight; ++r)
                for (int c = 0; c < kBrailleCellWidth; ++c)
                    if (at(left + c, top + r)) cell |= kBrailleDot[r][c];
            appendUtf8(line, cell);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// Two rows of dots to a line: upper, lower, both.
std::vector<std::string> ascii(const Framebuffer& fb, int dotsWide, int dotsHigh) {
    const auto dots = sampleDots(fb, dotsWide, dotsHigh);
    // Only v needs a check: u stays below dotsWide, but top + 1 runs past the end when dotsHigh is
    // odd.
    auto at = [&](int u, int v) { return v < dotsHigh && dots[std::size_t(v)][std::size_t(u)]; };
    std::vector<std::string> lines;
    for (int top = 0; top < dotsHigh; top += 2) {
        std::string line;
        for (int u = 0; u < dotsWide; ++u) {
            const bool upper = at(u, top);
            const bool lower = at(u, top + 1);
            line += upper && lower ? ':' : upper ? '\'' : lower ? '.' : ' ';
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// Rounds up, so that a partly filled cell still counts: 42 dots at 4 per cell need 11 cells.
int cellsFor(int dots, int perCell) { return (dots + perCell - 1) / perCell; }

// The same share of both sides, so that circles stay round: a dot of
// either form is about as wide as it is high.
TerminalLayout scaled(TerminalStyle style, int columns, int lines, int cellWidth, int cellHeight) {
    const int maxWide = std::max(1, columns) * cellWidth;
    const int maxHigh = std::max(1, lines) * cellHeight;
    // The tighter side decides. For braille in 80 x 24 cells there is room for 160 x 96 dots; 96
    // high would allow 360 wide, so the width stays 160, the height becomes 42 and the picture is
    // 66 percent.
    int wide = std::min(maxWide, maxHigh * Framebuffer::kWidth / Framebuffer::kHeight);
    // A very narrow picture rounds down to no height at all (2 * 64 / 240 is 0), hence the minimum
    // of one dot.
    int high = std::max(1, wide * Framebuffer::kHeight / Framebuffer::kWidth);
    wide = std::max(1, wide);
    return {style, cellsFor(wide, cellWidth), cellsFor(high, cellHeight), wide, high,
            std::max(1, wide * 100 / Framebuffer::kWidth)};
}

}  // namespace

TerminalLayout terminalLayout(int columns, int lines, TerminalCharacters characters) {
    if (characters == TerminalCharacters::kAscii) {
        if (columns >= kHalfBlockColumns && lines >= kHalfBlockLines)
            return {TerminalStyle::Ascii, kHalfBlockColumns, kHalfBlockLines, Framebuffer::kWidth,
                    Framebuffer::kHeight, 100};
        return scaled(TerminalStyle::ScaledAscii, columns, lines, 1, 2);
    }
    // Tried from the most demanding style down, so the order matters: 240 x 32 cells get half
    // blocks, 200 x 50 full-size braille, and 80 x 24 scaled braille.
    if (columns >= kHalfBlockColumns && lines >= kHalfBlockLines)
        return {TerminalStyle::HalfBlocks, kHalfBlockColumns, kHalfBlockLines, Framebuffer::kWidth,
                Framebuffer::kHeight, 100};
    if (columns >= kBrailleColumns && lines >= kBrailleLines)
        return {TerminalStyle::Braille, kBrailleColumns, kBrailleLines, Framebuffer::kWidth, Framebuffer::kHeight,
                100};
    return scaled(TerminalStyle::ScaledBraille, columns, lines, kBrailleCellWidth, kBrailleCellHeight);
}

std::vector<std::string> renderForTerminal(const Framebuffer& fb, const TerminalLayout& layout) {
    switch (layout.style) {
    case TerminalStyle::HalfBlocks: return halfBlocks(fb);
    case TerminalStyle::Braille: return braille(fb, Framebuffer::kWidth, Framebuffer::kHeight);
    case TerminalStyle::Ascii:
    case TerminalStyle::ScaledAscii: return ascii(fb, layout.dotsWide, layout.dotsHigh);
    case TerminalStyle::ScaledBraille: break;
    }
    return braille(fb, layout.dotsWide, layout.dotsHigh);
}

std::string fitToColumns(const std::string& text, int columns) {
    int cells = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes have the form 10xxxxxx and are not counted. The cut falls on the
        // first byte of the character that is one too many, so the character before it stays
        // whole.
        const bool startsCharacter = (uint8_t(text[i]) & 0xC0) != 0x80;
        if (startsCharacter && ++cells > columns) return text.substr(0, i);
    }
    return text;
}

}  // namespace sim::display
