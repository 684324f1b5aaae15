// Drawing primitives on a Framebuffer in one write mode.  Everything is
// clipped at the screen's edges.  Each shape touches each of its pixels
// exactly once, so that COMPLEMENT inverts a whole shape and does not
// restore the pixels where its strokes meet.
#ifndef ZADEVAZAD_SIM_DISPLAY_PAINTER_H
#define ZADEVAZAD_SIM_DISPLAY_PAINTER_H

#include "sim/display/font.h"
#include "sim/display/framebuffer.h"
#include "sim/display/write_mode.h"

#include <string_view>
#include <vector>

namespace sim::display {

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

class Painter {
public:
    // Radii beyond this reach nowhere near the screen from any centre that
    // a 16-bit coordinate can name; they are clipped to it.
    static constexpr int kMaxRadius = 4096;

    Painter(Framebuffer& fb, WriteMode mode) : fb_(fb), mode_(mode) {}

    void plot(int x, int y);

    // Both ends included; skipStart leaves out `from` (a polyline's joint,
    // drawn already by the stroke before).
    void line(Point from, Point to, bool skipStart = false);

    // Opposite corners in any order, both included.
    void rectOutline(Point a, Point b);
    void rectFill(Point a, Point b);

    void circle(Point centre, int radius);
    void ellipse(Point centre, int rx, int ry);

    // One character cell with its lower left corner at `lowerLeft`, each
    // font pixel magH wide and magV high.  In REPLACE the cell's background
    // is cleared; the other modes touch only the character's own pixels.
    void glyph(const Font& font, uint8_t code, Point lowerLeft, int magH = 1, int magV = 1);

    // Characters side by side from `lowerLeft`.
    void text(const Font& font, std::string_view bytes, Point lowerLeft, int magH = 1, int magV = 1);

private:
    void apply(int x, int y, bool lit);
    void plotEach(std::vector<Point>& points);

    Framebuffer& fb_;
    WriteMode mode_;
};

}  // namespace sim::display

#endif
