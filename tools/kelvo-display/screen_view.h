// The live picture of the display in the program's own terminal.  Takes the
// terminal over (alternate screen, no text cursor, no echo) for its lifetime
// and gives it back as it was.
#ifndef ZADEVAZAD_TOOLS_KELVO_DISPLAY_SCREEN_VIEW_H
#define ZADEVAZAD_TOOLS_KELVO_DISPLAY_SCREEN_VIEW_H

#include "sim/display/cursor_view.h"
#include "sim/display/framebuffer.h"

#include <termios.h>

#include <deque>
#include <string>

namespace kelvo_display {

class ScreenView {
public:
    static constexpr std::size_t kLogLines = 8;

    ScreenView();
    ~ScreenView();
    ScreenView(const ScreenView&) = delete;
    ScreenView& operator=(const ScreenView&) = delete;

    // The terminal's size may have changed: measure again, redraw in full.
    void resized();

    void addLogLine(const std::string& line);

    void draw(const sim::display::Framebuffer& fb, const sim::display::CursorView& cursor, bool cursorShown,
              const std::string& status);

private:
    int columns_ = 80;
    bool clearNext_ = true;
    bool echoChanged_ = false;
    termios savedTermios_{};
    std::deque<std::string> log_;
};

}  // namespace kelvo_display

#endif
