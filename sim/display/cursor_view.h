// Where and how the display's cursor appears, for whoever draws the screen.
// The cursor is not part of the picture memory.
#ifndef ZADEVAZAD_SIM_DISPLAY_CURSOR_VIEW_H
#define ZADEVAZAD_SIM_DISPLAY_CURSOR_VIEW_H

#include "sim/display/framebuffer.h"
#include "sim/wire/line_end.h"

#include <chrono>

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

// A blinking cursor is shown for a half-period, then hidden for one,
// counted from the display's start.
inline constexpr std::chrono::milliseconds kCursorBlinkHalfPeriod{500};

// Whether the cursor shows at `now` on the display's clock: always unless it
// blinks, and then in the even half-periods.
constexpr bool cursorShownAt(const CursorView& cursor, Nanos now) {
    return !cursor.blinking || (now / kCursorBlinkHalfPeriod) % 2 == 0;
}

// Inverts the cursor's pixels into `fb` (so it shows on lit pixels too);
// nothing when `visible` is false, as in the dark phase of a blink.
void overlayCursor(Framebuffer& fb, const CursorView& cursor, bool visible);

}  // namespace sim::display

#endif
