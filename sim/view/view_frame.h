// One picture of the display as the live view shows it: the picture memory,
// and the cursor drawn over it.  Encoded as the page's JSON frame: the
// pixels as base64 of 64 rows of 30 bytes, the top row first, the leftmost
// pixel in the high bit; the cursor as its mode, shape and place (x and y as
// the display counts them, y from the bottom) and as the cells it inverts
// ([x, row] with row 0 at the top), so that the page needs no knowledge of
// cursor shapes; and a caption, what the picture is shown for (a question
// about it), which the page says beside it.
#ifndef ZADEVAZAD_SIM_VIEW_VIEW_FRAME_H
#define ZADEVAZAD_SIM_VIEW_VIEW_FRAME_H

#include "sim/display/cursor_view.h"
#include "sim/display/framebuffer.h"

#include <cstdint>
#include <string>

namespace sim::view {

struct ViewFrame {
    display::Framebuffer picture;
    display::CursorView cursor;
    int cursorMode = 0;
    std::string caption;    // empty: none
    uint64_t sequence = 0;  // counts the frames handed to the view
};

bool sameCursor(const display::CursorView& a, const display::CursorView& b);

// {"seq":N,"width":240,"height":64,"pixels":"...","cursor":{...},"caption":"..."}
std::string frameJson(const ViewFrame& frame);

// The frame as one server-sent event of type "frame".
std::string frameEvent(const ViewFrame& frame);

}  // namespace sim::view

#endif
