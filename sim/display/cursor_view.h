// Where and how the display's cursor appears, for whoever draws the screen.
// The cursor is not part of the picture memory.
#ifndef ZADEVAZAD_SIM_DISPLAY_CURSOR_VIEW_H
#define ZADEVAZAD_SIM_DISPLAY_CURSOR_VIEW_H

#include "sim/display/framebuffer.h"

namespace sim::display {

struct CursorView {
    enum class Shape { None, Underline, Cross };

    static constexpr int kCrossArm = 3;
    static constexpr int kUnderlineLength = 8;

    Shape shape = Shape::None;
    bool blinking = false;
    // Underline: its left end; Cross: its centre.
    int x = 0;
    int y = 0;
};

// Inverts the cursor's pixels into `fb` (so it shows on lit pixels too);
// nothing when `visible` is false, as in the dark phase of a blink.
void overlayCursor(Framebuffer& fb, const CursorView& cursor, bool visible);

}  // namespace sim::display

#endif
