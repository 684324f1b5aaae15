/*
 * Turns shapes and characters into single pixels, which all pass through apply(), where the write
 * mode decides what reaches the framebuffer. Lines and rectangles are laid out so that no pixel
 * comes up twice. Circles and ellipses can repeat points where their mirrored parts meet, so they
 * collect them in a vector that plotEach() reduces to distinct ones before anything is drawn.
 * Characters alone also send unlit pixels.
 */
#include "sim/display/painter.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace sim::display {
namespace {

// With dx or dy zero some of the four coincide; the callers leave that to plotEach().
void addMirrored4(std::vector<Point>& out, Point c, int dx, int dy) {
    out.push_back({c.x + dx, c.y + dy});
    out.push_back({c.x - dx, c.y + dy});
    out.push_back({c.x + dx, c.y - dy});
    out.push_back({c.x - dx, c.y - dy});
}

}  // namespace

// Unlit pixels have an effect in Replace alone; the other modes skip them, so a character's
// background stays as it was.
void Painter::apply(int x, int y, bool lit) {
    switch (mode_) {
    case WriteMode::Replace: fb_.set(x, y, lit); break;
    case WriteMode::Set:
        if (lit) fb_.set(x, y, true);
        break;
    case WriteMode::Clear:
        if (lit) fb_.set(x, y, false);
        break;
    case WriteMode::Complement:
        if (lit) fb_.toggle(x, y);
        break;
    }
}

void Painter::plot(int x, int y) { apply(x, y, true); }

// Shapes built from mirrored parts meet themselves at their axes; drop the
// repeats before drawing.
void Painter::plotEach(std::vector<Point>& points) {
    std::erase_if(points, [](Point p) { return !Framebuffer::contains(p.x, p.y); });
    // unique() removes only neighbouring repeats, so equal points must be sorted together first. A
    // repeat left in would be toggled back under Complement.
    std::sort(points.begin(), points.end(), [](Point a, Point b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    points.erase(std::unique(points.begin(), points.end()), points.end());
    for (Point p : points) plot(p.x, p.y);
}

void Painter::line(Point from, Point to, bool skipStart) {
    const int dx = std::abs(to.x - from.x);
    const int dy = -std::abs(to.y - from.y);
    const int sx = from.x < to.x ? 1 : -1;
    const int sy = from.y < to.y ? 1 : -1;
    // Bresenham with dy kept negative, so one error term serves all directions. From (0,0) to
    // (4,2) it starts at 2 and visits (0,0), (1,1), (2,1), (3,2), (4,2).
    int err = dx + dy;
    Point p = from;
    for (bool first = true;; first = false) {
        if (!(first && skipStart)) plot(p.x, p.y);
        if (p == to) break;
        // Both tests use the value from before either step, which lets x and y move together on a
        // diagonal.
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            p.x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            p.y += sy;
        }
    }
}

void Painter::rectOutline(Point a, Point b) {
    const int left = std::min(a.x, b.x), right = std::max(a.x, b.x);
    const int bottom = std::min(a.y, b.y), top = std::max(a.y, b.y);
    // Only the running coordinate is clamped; an edge lying wholly off the screen is dropped pixel
    // by pixel further down.
    const int x0 = std::max(left, 0), x1 = std::min(right, Framebuffer::kWidth - 1);
    for (int x = x0; x <= x1; ++x) {
        plot(x, bottom);
        if (top != bottom) plot(x, top);
    }
    // The horizontal edges own the corners, so the sides start one pixel inside. For a flat
    // rectangle this range is empty.
    const int y0 = std::max(bottom + 1, 0), y1 = std::min(top - 1, Framebuffer::kHeight - 1);
    for (int y = y0; y <= y1; ++y) {
        plot(left, y);
        if (right != left) plot(right, y);
    }
}

void Painter::rectFill(Point a, Point b) {
    // Off the screen the range turns empty: x from 250 to 300 becomes 250 to 239, and nothing is
    // drawn.
    const int x0 = std::max(std::min(a.x, b.x), 0), x1 = std::min(std::max(a.x, b.x), Framebuffer::kWidth - 1);
    const int y0 = std::max(std::min(a.y, b.y), 0), y1 = std::min(std::max(a.y, b.y), Framebuffer::kHeight - 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) plot(x, y);
}

void Painter::circle(Point c, int radius) {
    const int r = std::min(std::abs(radius), kMaxRadius);
    std::vector<Point> points;
    // Walks one eighth of the circle and mirrors it, with x and y swapped for the other eighths.
    // Radius 3 gives (3,0), (3,1), (2,2); radius 0 gives just the centre.
    int x = r, y = 0, err = 1 - r;
    while (x >= y) {
        addMirrored4(points, c, x, y);
        addMirrored4(points, c, y, x);
        ++y;
        if (err < 0) {
            err += 2 * y + 1;
        } else {
            --x;
            err += 2 * (y - x) + 1;
        }
    }
    plotEach(points);
}

// Midpoint ellipse, decision values kept four times over to stay in integers.
void Painter::ellipse(Point c, int radiusX, int radiusY) {
    const int rx = std::min(std::abs(radiusX), kMaxRadius);
    const int ry = std::min(std::abs(radiusY), kMaxRadius);
    std::vector<Point> points;
    // A zero radius makes a straight stroke. The walk below would draw only the centre for ry = 0.
    if (rx == 0 || ry == 0) {
        for (int dx = -rx; dx <= rx; ++dx)
            for (int dy = -ry; dy <= ry; ++dy) points.push_back({c.x + dx, c.y + dy});
        plotEach(points);
        return;
    }
    // 64 bits are needed: at kMaxRadius, 4 * rx2 * ry2 reaches 2^50.
    const int64_t rx2 = int64_t(rx) * rx, ry2 = int64_t(ry) * ry;
    int64_t x = 0, y = ry;
    int64_t px = 0, py = 2 * rx2 * y;
    int64_t p = 4 * ry2 - 4 * rx2 * ry + rx2;
    // Where the curve is flatter than 45 degrees x advances every time and y only sometimes; px
    // and py follow 2 * ry2 * x and 2 * rx2 * y, and their crossing ends this part.
    while (px < py) {
        addMirrored4(points, c, int(x), int(y));
        ++x;
        px += 2 * ry2;
        if (p < 0) {
            p += 4 * (ry2 + px);
        } else {
            --y;
            py -= 2 * rx2;
            p += 4 * (ry2 + px - py);
        }
    }
    // From here y falls every time, so the decision value is formed anew for the midpoint (x +
    // 1/2, y - 1).
    p = ry2 * (2 * x + 1) * (2 * x + 1) + 4 * rx2 * (y - 1) * (y - 1) - 4 * rx2 * ry2;
    while (y >= 0) {
        addMirrored4(points, c, int(x), int(y));
        --y;
        py -= 2 * rx2;
        if (p > 0) {
            p += 4 * (rx2 - py);
        } else {
            ++x;
            px += 2 * ry2;
            p += 4 * (rx2 - py + px);
        }
    }
    plotEach(points);
}

void Painter::glyph(const Font& font, uint8_t code, Point lowerLeft, int magH, int magV) {
    for (int row = 0; row < font.height; ++row) {
        // Font rows count from the top but y grows upwards: with height 8 and magV 2, row 0 starts
        // 14 above the lower edge.
        const int yBase = lowerLeft.y + (font.height - 1 - row) * magV;
        for (int col = 0; col < Font::kWidth; ++col) {
            const bool lit = font.pixel(code, col, row);
            const int xBase = lowerLeft.x + col * magH;
            for (int dy = 0; dy < magV; ++dy)
                for (int dx = 0; dx < magH; ++dx) apply(xBase + dx, yBase + dy, lit);
        }
    }
}

void Painter::text(const Font& font, std::string_view bytes, Point lowerLeft, int magH, int magV) {
    Point at = lowerLeft;
    // Unsigned, so that bytes above 127 stay positive codes.
    for (unsigned char b : bytes) {
        glyph(font, b, at, magH, magV);
        at.x += Font::kWidth * magH;
    }
}

}  // namespace sim::display
