// The screen as a PNG picture, one image pixel per display pixel: lit pixels
// black on white in a 1-bit image.  With a scale above 1 each display pixel
// becomes a scale x scale block in the colours of an LCD panel.
#ifndef ZADEVAZAD_SIM_DISPLAY_PNG_WRITER_H
#define ZADEVAZAD_SIM_DISPLAY_PNG_WRITER_H

#include "sim/display/framebuffer.h"

#include <string>

namespace sim::display {

inline constexpr int kMaxPngScale = 16;

struct Rgb {
    uint8_t r, g, b;
};
inline constexpr Rgb kLcdBackground{0xB8, 0xC8, 0x6C};
inline constexpr Rgb kLcdDarkDot{0x1C, 0x26, 0x3A};
inline constexpr Rgb kLcdLightDot{0xAC, 0xBC, 0x62};
// From this scale on a thin line of background parts the dots.
inline constexpr int kLcdGridFromScale = 4;

// Writes `path` directly.  On failure returns false and says why in *error.
bool writePng(const Framebuffer& fb, const std::string& path, int scale = 1, std::string* error = nullptr);

// Writes a temporary file beside `path` and renames it over `path`, so that a
// reader never sees half a picture.
bool writePngAtomically(const Framebuffer& fb, const std::string& path, int scale = 1,
                        std::string* error = nullptr);

}  // namespace sim::display

#endif
