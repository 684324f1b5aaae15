// The display's own demonstration picture (!D).
#ifndef ZADEVAZAD_SIM_DISPLAY_DEMONSTRATION_H
#define ZADEVAZAD_SIM_DISPLAY_DEMONSTRATION_H

#include "sim/display/framebuffer.h"

namespace sim::display {

// Clears the screen and draws a framed name plate with a sine wave beside
// it; leaves no state behind but the pixels.
void drawDemonstration(Framebuffer& fb);

}  // namespace sim::display

#endif
