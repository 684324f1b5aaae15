#include "sim/display/terminal_renderer.h"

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
    return fb.pixel(x, Framebuffer::kHeight - 1 - rowFromTop);
}

std::vector<std::string> halfBlocks(const Framebuffer& fb) {
    std::vector<std::string> lines;
    for (int top = 0; top < Framebuffer::kHeight; top += 2) {
        std::string line;
        for (int x = 0; x < Framebuffer::kWidth; ++x) {
            const bool upper = litFromTop(fb, x, top);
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

std::vector<std::string> braille(const Framebuffer& fb) {
    std::vector<std::string> lines;
    for (int top = 0; top < Framebuffer::kHeight; top += kBrailleCellHeight) {
        std::string line;
        for (int left = 0; left < Framebuffer::kWidth; left += kBrailleCellWidth) {
            char32_t cell = kBrailleBlank;
            for (int r = 0; r < kBrailleCellHeight; ++r)
                for (int c = 0; c < kBrailleCellWidth; ++c)
                    if (litFromTop(fb, left + c, top + r)) cell |= kBrailleDot[r][c];
            appendUtf8(line, cell);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace

TerminalStyle styleForWidth(int terminalColumns) {
    return terminalColumns >= Framebuffer::kWidth ? TerminalStyle::HalfBlocks : TerminalStyle::Braille;
}

std::vector<std::string> renderForTerminal(const Framebuffer& fb, TerminalStyle style) {
    return style == TerminalStyle::HalfBlocks ? halfBlocks(fb) : braille(fb);
}

}  // namespace sim::display
