// The panel's own faulty dots, as the calibration finds them: dead dots
// (never dark), stuck dots (always dark), whole rows or columns of either,
// and faint areas (dots whose contrast is below half the panel's).
//
// It is decided from each dot's own response: how dark the dot itself is
// with every dot off and with every dot on, as a fraction of the panel's
// contrast at that place (0 as light as an unset dot, 1 as dark as a set
// one), with what its neighbours' light adds taken out already.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_DOT_MAP_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_DOT_MAP_H

#include "tools/kelvo-check/camera/dot_grid.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvo_check::camera {

enum class DotState : uint8_t { kGood, kDead, kStuck, kFaint };

// "dead", "stuck", "faint"; "good"
const char* dotStateWord(DotState state);

// A row (y) or column (x) whose dots are all, or all but a few, dead or stuck.
struct DotLine {
    bool row = false;
    int index = 0;
    DotState state = DotState::kDead;
    bool operator==(const DotLine&) const = default;
};

// Dots x0..x1, y0..y1, both ends included.
struct DotArea {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const DotArea&) const = default;
};

struct DotMap {
    std::vector<DotState> states = std::vector<DotState>(kDots, DotState::kGood);  // by dotIndex()
    std::vector<DotLine> lines;
    std::vector<Dot> dead;   // dead dots on no dead line
    std::vector<Dot> stuck;  // stuck dots on no stuck line
    std::vector<DotArea> faint;
    std::size_t faulty = 0;  // every faulty dot, on lines and in areas too

    bool clean() const { return faulty == 0; }
    DotState at(Dot d) const { return states[std::size_t(dotIndex(d))]; }
    // "stuck row 7", "dead column 120", "dead dot 12,40", "faint area 30,10-49,19"
    std::vector<std::string> describe() const;
};

// "3 dots differ: 12,40 (should be on), 13,40 (should be off), ..." with the
// first `listed` of them.
std::string differingText(const std::vector<DotDifference>& differing, std::size_t count, std::size_t listed = 8);

// What the dots' responses must be to count as a fault.
struct DotThresholds {
    double dark = 0.5;         // darker than this is a set dot's look
    double deadContrast = 0.2; // a dot that changes less than this between off and on is dead
    double faintContrast = 0.5;  // below half the panel's contrast is faint
    double lineShare = 0.9;    // this share of a row's or column's dots makes it a faulty line
};

// `off` and `on`: each dot's own response, by dotIndex().
DotMap classifyDots(const std::vector<float>& off, const std::vector<float>& on, const DotThresholds& t = {});

}  // namespace kelvo_check::camera

#endif
