// A screen with text-like detail everywhere, which compresses and renders as
// a real one does: what the picture and camera benchmarks draw.
#ifndef ZADEVAZAD_BENCH_BUSY_SCREEN_H
#define ZADEVAZAD_BENCH_BUSY_SCREEN_H

#include "sim/display/framebuffer.h"

inline sim::display::Framebuffer busyScreen(int seed) {
    using sim::display::Framebuffer;
    Framebuffer fb;
    for (int y = 0; y < Framebuffer::kHeight; ++y)
        for (int x = 0; x < Framebuffer::kWidth; ++x)
            fb.set(x, y, ((x * 7 + y * 13 + seed) % 11) < 4 || (x / 8 + y / 10 + seed) % 5 == 0);
    return fb;
}

#endif
