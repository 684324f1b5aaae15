// The panel's dots as the camera's code numbers them: one index per dot,
// row by row from the top row of the screen, as a picture's rows run.  What
// is said to people names a dot in the display's own coordinates (x from
// the left 0-239, y from the bottom 0-63).
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_DOT_GRID_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_DOT_GRID_H

#include "sim/display/framebuffer.h"

#include <string>

namespace kelvo_check::camera {

inline constexpr int kDotsWide = sim::display::Framebuffer::kWidth;
inline constexpr int kDotsHigh = sim::display::Framebuffer::kHeight;
inline constexpr int kDots = kDotsWide * kDotsHigh;

struct Dot {
    int x = 0;  // from the left
    int y = 0;  // from the bottom
    bool operator==(const Dot&) const = default;
};

constexpr int dotIndex(int x, int y) { return (kDotsHigh - 1 - y) * kDotsWide + x; }
constexpr int dotIndex(Dot d) { return dotIndex(d.x, d.y); }
constexpr Dot dotAt(int index) { return {index % kDotsWide, kDotsHigh - 1 - index / kDotsWide}; }

// A dot of a photo that is not as the picture has it.
struct DotDifference {
    Dot dot;
    bool expectedOn = false;  // the picture has it set (the panel shows it clear), or the other way
    bool operator==(const DotDifference&) const = default;
};

// "12,40"
inline std::string dotText(Dot d) { return std::to_string(d.x) + "," + std::to_string(d.y); }

}  // namespace kelvo_check::camera

#endif
