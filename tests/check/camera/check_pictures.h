// Every picture kelvo-check compares: the built-in display's screen and
// cursor after each step that draws, as the check's own oracle has them.
// For the camera's tests and its benchmark.
#ifndef ZADEVAZAD_TESTS_CHECK_CAMERA_CHECK_PICTURES_H
#define ZADEVAZAD_TESTS_CHECK_CAMERA_CHECK_PICTURES_H

#include "sim/display/display.h"
#include "tools/kelvo-check/steps.h"

#include <string>
#include <vector>

namespace kelvo_check::camera::test {

struct CheckPicture {
    std::string step;
    sim::display::Framebuffer screen;
    sim::display::CursorView cursor;
};

inline std::vector<CheckPicture> checkPictures() {
    std::vector<CheckPicture> out;
    sim::display::Display display;
    sim::Nanos t{0};
    for (const Step& step : checkSteps()) {
        for (char byte : step.bytes) display.feed(uint8_t(byte), t += std::chrono::microseconds(520));
        while (display.takeReply(sim::Nanos::max())) {
        }
        if (step.draws) out.push_back({stepTitle(step), display.framebuffer(), display.cursor()});
    }
    return out;
}

}  // namespace kelvo_check::camera::test

#endif
