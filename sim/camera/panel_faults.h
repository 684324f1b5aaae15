// A panel's own faults: dots that never darken or never clear, whole rows
// and columns of them (a broken driver line), and areas of weak contrast.
// They belong to the glass, not to the picture memory: the display draws
// as ever, and only a photo of the panel shows them.
//
// Coordinates are the display's: x from 0 at the left to 239, y from 0 at
// the bottom to 63.
#ifndef ZADEVAZAD_SIM_CAMERA_PANEL_FAULTS_H
#define ZADEVAZAD_SIM_CAMERA_PANEL_FAULTS_H

#include "sim/display/framebuffer.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::camera {

enum class FaultKind : uint8_t {
    DeadDot,      // dead:X,Y           never dark
    StuckDot,     // stuck:X,Y          always dark
    DeadColumn,   // dead-column:X
    StuckColumn,  // stuck-column:X
    DeadRow,      // dead-row:Y
    StuckRow,     // stuck-row:Y
    Faint,        // faint:X0,Y0,X1,Y1  dark dots in the area only faintly dark
};

// A faint area's contrast, as a share of the panel's: well below half, as
// a panel whose polariser or liquid crystal has aged there.
inline constexpr double kFaintContrast = 0.35;

struct PanelFault {
    FaultKind kind = FaultKind::DeadDot;
    // The dots it covers, inclusive: one dot, a whole column or row, or
    // the area.
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Faint only: the area's contrast as a share of the panel's (0 to 1).
    double contrast = kFaintContrast;

    bool covers(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
    bool operator==(const PanelFault&) const = default;
};

// In the order given: where a dead and a stuck fault meet, the later one
// decides the dot (as a later drawing covers an earlier one).
using PanelFaults = std::vector<PanelFault>;

// "dead:X,Y", "stuck:X,Y", "dead-column:X", "stuck-column:X", "dead-row:Y",
// "stuck-row:Y" or "faint:X0,Y0,X1,Y1" (corners in either order), decimal
// numbers within the screen.  Empty with *error saying what is wrong.
std::optional<PanelFault> parsePanelFault(std::string_view text, std::string* error);
// The same form back, the area's corners ordered.
std::string describePanelFault(const PanelFault& fault);
// The forms parsePanelFault() takes, for messages and help.
inline constexpr const char* kPanelFaultForms =
    "dead:X,Y, stuck:X,Y, dead-column:X, stuck-column:X, dead-row:Y, stuck-row:Y or faint:X0,Y0,X1,Y1";

// What one dot of the panel does whatever it is told.
enum class DotFate : uint8_t { Normal, Dead, Stuck };

// The faults dot by dot: the ground truth of a panel's own dot map.
class DotMap {
public:
    static constexpr int kWidth = display::Framebuffer::kWidth;
    static constexpr int kHeight = display::Framebuffer::kHeight;

    DotMap() { contrast_.fill(1.0f); }
    explicit DotMap(const PanelFaults& faults);

    DotFate fate(int x, int y) const { return fate_[index(x, y)]; }
    // The dot's contrast as a share of the panel's: below 1 in a faint area.
    float contrast(int x, int y) const { return contrast_[index(x, y)]; }
    // Not as a good panel's: dead, stuck, or faint.
    bool faulty(int x, int y) const {
        return fate(x, y) != DotFate::Normal || contrast(x, y) < 1.0f;
    }
    // Whether the dot is dark when the picture memory says `lit`.
    bool dark(int x, int y, bool lit) const {
        const DotFate f = fate(x, y);
        return f == DotFate::Stuck || (f == DotFate::Normal && lit);
    }

private:
    static constexpr int index(int x, int y) { return y * kWidth + x; }

    std::array<DotFate, kWidth * kHeight> fate_{};
    std::array<float, kWidth * kHeight> contrast_{};
};

}  // namespace sim::camera

#endif
