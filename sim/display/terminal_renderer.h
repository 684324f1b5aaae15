// The screen as lines of terminal text (UTF-8): Unicode half blocks, two
// display rows per line, where the terminal has a column for every display
// pixel, and braille cells of 2 x 4 pixels where it is narrower.
#ifndef ZADEVAZAD_SIM_DISPLAY_TERMINAL_RENDERER_H
#define ZADEVAZAD_SIM_DISPLAY_TERMINAL_RENDERER_H

#include "sim/display/framebuffer.h"

#include <string>
#include <vector>

namespace sim::display {

enum class TerminalStyle { HalfBlocks, Braille };

// Half blocks from Framebuffer::kWidth columns on, braille below that.
TerminalStyle styleForWidth(int terminalColumns);

// The top of the screen first; each line is one terminal line without its
// line end.
std::vector<std::string> renderForTerminal(const Framebuffer& fb, TerminalStyle style);

}  // namespace sim::display

#endif
