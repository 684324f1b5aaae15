// The screen as lines of terminal text, fitted to the terminal.
//
// In UTF-8: Unicode half blocks, two display rows per line, where the
// terminal has a column for every display pixel and a line for every two
// rows; braille cells of 2 x 4 pixels where it has half that; below that,
// braille of a picture scaled down to fit.
//
// In ASCII, for a terminal of any other character set (whose 8-bit bytes
// would read the UTF-8 of braille as other letters, and 0x80-0x9F among
// them as control codes): a cell of one pixel's width and two rows, ' ',
// '\'' (upper), '.' (lower) or ':' (both), scaled down where the terminal
// is smaller than 240 x 32.
//
// A scaled dot is lit when any pixel it stands for is, so that thin lines
// survive.
#ifndef ZADEVAZAD_SIM_DISPLAY_TERMINAL_RENDERER_H
#define ZADEVAZAD_SIM_DISPLAY_TERMINAL_RENDERER_H

#include "sim/display/framebuffer.h"

#include <string>
#include <vector>

namespace sim::display {

enum class TerminalStyle { HalfBlocks, Braille, ScaledBraille, Ascii, ScaledAscii };

enum class TerminalCharacters { kUnicode, kAscii };

struct TerminalLayout {
    TerminalStyle style = TerminalStyle::Braille;
    int columns = 0;   // terminal columns the picture takes
    int lines = 0;     // terminal lines the picture takes
    int dotsWide = 0;  // ScaledBraille: the picture's size in dots
    int dotsHigh = 0;
    int percent = 100;  // of the display's size
};

// Terminal columns and lines that every pixel needs in each style.
inline constexpr int kHalfBlockColumns = Framebuffer::kWidth;
inline constexpr int kHalfBlockLines = Framebuffer::kHeight / 2;
inline constexpr int kBrailleColumns = Framebuffer::kWidth / 2;
inline constexpr int kBrailleLines = Framebuffer::kHeight / 4;

// The largest picture that fits in `columns` x `lines` (at least one cell).
TerminalLayout terminalLayout(int columns, int lines, TerminalCharacters characters = TerminalCharacters::kUnicode);

// Whether a picture of this layout is scaled down.
inline bool isScaled(const TerminalLayout& layout) {
    return layout.style == TerminalStyle::ScaledBraille || layout.style == TerminalStyle::ScaledAscii;
}

// The top of the screen first; each line is one terminal line without its
// line end, exactly layout.columns cells wide.
std::vector<std::string> renderForTerminal(const Framebuffer& fb, const TerminalLayout& layout);

// Cuts UTF-8 text to at most `columns` characters (each taken as one cell),
// never inside a character.
std::string fitToColumns(const std::string& text, int columns);

}  // namespace sim::display

#endif
