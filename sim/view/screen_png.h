// The picture memory as PNG bytes for the live view's download link: one
// image pixel per display pixel, lit pixels black on white, as the
// display's picture file is by default.  The cursor is not in it.
#ifndef ZADEVAZAD_SIM_VIEW_SCREEN_PNG_H
#define ZADEVAZAD_SIM_VIEW_SCREEN_PNG_H

#include "sim/display/framebuffer.h"

#include <string>

namespace sim::view {

// Empty when libpng fails.
std::string encodeScreenPng(const display::Framebuffer& fb);

}  // namespace sim::view

#endif
