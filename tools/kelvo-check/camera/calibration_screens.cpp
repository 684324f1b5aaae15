/*
 * Turns a calibration shot into display commands, and finds the picture it should give by feeding
 * those same bytes to a fresh built-in display, so the drawing and its expected dots come from one
 * source.
 */
#include "tools/kelvo-check/camera/calibration_screens.h"

#include "sim/display/display.h"
#include "tools/kelvo-check/command_text.h"

namespace kelvo_check::camera {

std::string_view shotName(Shot shot) {
    switch (shot) {
    case Shot::kAllOff: return "all dots off";
    case Shot::kAllOn: return "all dots on";
    case Shot::kFiducials: return "fiducials";
    }
    return "";
}

std::string shotBytes(Shot shot) {
    using sim::display::Framebuffer;
    std::string bytes = command(CMD_CURSOR, 0) + command(CMD_GM, WR_REPLACE) + command(CMD_GC);
    switch (shot) {
    case Shot::kAllOff: break;
    case Shot::kAllOn:
        bytes += command(CMD_GP, 0, 0) + command(CMD_GFR, Framebuffer::kWidth - 1, Framebuffer::kHeight - 1);
        break;
    case Shot::kFiducials:
        // The far corner belongs to the square, hence the - 1: the fiducial at (2, 2) fills dots 2
        // to 5 both ways.
        for (const Fiducial& f : kFiducials)
            bytes += command(CMD_GP, f.x, f.y) + command(CMD_GFR, f.x + kFiducialSize - 1, f.y + kFiducialSize - 1);
        break;
    }
    return bytes + command(CMD_GH);
}

sim::display::Framebuffer shotScreen(Shot shot) {
    sim::display::Display display;
    sim::Nanos at{0};
    for (char byte : shotBytes(shot)) display.feed(uint8_t(byte), at += std::chrono::microseconds(500));
    return display.framebuffer();
}

}  // namespace kelvo_check::camera
