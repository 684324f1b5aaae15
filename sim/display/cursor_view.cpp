/*
 * Draws the cursor by toggling pixels, so a second call with the same cursor on the same buffer
 * takes it away again.
 */
#include "sim/display/cursor_view.h"

namespace sim::display {

void overlayCursor(Framebuffer& fb, const CursorView& cursor, bool visible) {
    if (!visible) return;
    switch (cursor.shape) {
    case CursorView::Shape::None: break;
    case CursorView::Shape::Underline:
        for (int i = 0; i < CursorView::kUnderlineLength; ++i) fb.toggle(cursor.x + i, cursor.y);
        break;
    case CursorView::Shape::Cross:
        // The centre is toggled here once; if each arm included it, repeated toggles would cancel
        // out.
        fb.toggle(cursor.x, cursor.y);
        for (int i = 1; i <= CursorView::kCrossArm; ++i) {
            fb.toggle(cursor.x - i, cursor.y);
            fb.toggle(cursor.x + i, cursor.y);
            fb.toggle(cursor.x, cursor.y - i);
            fb.toggle(cursor.x, cursor.y + i);
        }
        break;
    }
}

}  // namespace sim::display
