// The live picture of the display in the program's own terminal.  Takes the
// terminal over (alternate screen, no text cursor, no echo) for its lifetime
// and gives it back as it was.  Fits the terminal's size: the status line,
// the picture as large as fits (sim/display/terminal_renderer.h; in ASCII
// where the locale's character set is not UTF-8), and as many of the newest
// log lines as there are lines left; nothing ever wraps.
#ifndef ZADEVAZAD_TOOLS_KELVO_DISPLAY_SCREEN_VIEW_H
#define ZADEVAZAD_TOOLS_KELVO_DISPLAY_SCREEN_VIEW_H

#include "sim/display/cursor_view.h"
#include "sim/display/framebuffer.h"
#include "sim/display/terminal_renderer.h"

#include <termios.h>

#include <deque>
#include <string>
#include <vector>

namespace kelvo_display {

struct TerminalSize {
    int columns = 80;
    int lines = 24;
};

// The terminal's lines from the top, each at most size.columns cells wide:
// the status line (saying so when the picture is scaled down), the picture,
// then the newest log lines, and empty lines for the rest.
std::vector<std::string> composeView(const sim::display::Framebuffer& shown, const std::string& status,
                                     const std::deque<std::string>& log, TerminalSize size,
                                     sim::display::TerminalCharacters characters);

// The picture's layout in a terminal of that size (the status line takes one
// line of it).
sim::display::TerminalLayout viewLayout(TerminalSize size, sim::display::TerminalCharacters characters);

class ScreenView {
public:
    // Log lines kept for a terminal made taller later; more than any shows.
    static constexpr std::size_t kKeptLogLines = 500;

    ScreenView();
    ~ScreenView();
    ScreenView(const ScreenView&) = delete;
    ScreenView& operator=(const ScreenView&) = delete;

    // The terminal's size may have changed: measure again, redraw in full.
    void resized();

    // Gives the terminal back as it was (while the program is stopped by
    // job control), and takes it over again; the next draw is in full.
    void release();
    void takeOver();

    void addLogLine(const std::string& line);

    void draw(const sim::display::Framebuffer& fb, const sim::display::CursorView& cursor, bool cursorShown,
              const std::string& status);

private:
    const sim::display::TerminalCharacters characters_;
    TerminalSize size_;
    bool clearNext_ = true;
    bool held_ = false;
    bool echoChanged_ = false;
    termios savedTermios_{};
    std::deque<std::string> log_;
};

}  // namespace kelvo_display

#endif
