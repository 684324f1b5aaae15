// What the panel shows while the camera calibrates: all dots off, all dots
// on, and a frame of fiducials (small filled squares at known dots), each
// drawn with the console's own commands from a clean screen with no cursor.
// The fiducials lie in four rows, so that a faulty row through one row of
// them leaves three; the middle rows are shifted against the outer ones by
// an amount that a half turn does not repeat, so a camera mounted upside
// down is told from one that is not.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_CALIBRATION_SCREENS_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_CALIBRATION_SCREENS_H

#include "sim/display/framebuffer.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo_check::camera {

enum class Shot : uint8_t { kAllOff, kAllOn, kFiducials };
inline constexpr std::array<Shot, 3> kShots = {Shot::kAllOff, Shot::kAllOn, Shot::kFiducials};

// "all dots off", "all dots on", "fiducials"
std::string_view shotName(Shot shot);

// One fiducial: a filled square of kFiducialSize dots whose lower left dot is
// (x, y), in the display's coordinates (x from the left, y from the bottom).
struct Fiducial {
    int x;
    int y;
};
inline constexpr int kFiducialSize = 4;
inline constexpr std::array<Fiducial, 20> kFiducials = {{
    {2, 2},   {60, 2},  {118, 2},  {176, 2},  {234, 2},
    {20, 21}, {65, 21}, {110, 21}, {155, 21}, {200, 21},
    {20, 39}, {65, 39}, {110, 39}, {155, 39}, {200, 39},
    {2, 58},  {60, 58}, {118, 58}, {176, 58}, {234, 58},
}};

// The bytes that draw the shot, from any state the panel is in: a clear
// screen, no cursor, REPLACE.
std::string shotBytes(Shot shot);

// The built-in display's picture after shotBytes(shot).
sim::display::Framebuffer shotScreen(Shot shot);

}  // namespace kelvo_check::camera

#endif
