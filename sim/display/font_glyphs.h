// Glyph tables generated at build time from the console fonts (see
// fontgen/).  256 glyphs in code page 437 order, `height` bytes each, top row
// first, leftmost pixel in the most significant bit.
#ifndef ZADEVAZAD_SIM_DISPLAY_FONT_GLYPHS_H
#define ZADEVAZAD_SIM_DISPLAY_FONT_GLYPHS_H

#include <cstdint>

namespace sim::display::glyphs {

extern const uint8_t k8x8[256 * 8];
extern const uint8_t k8x8Bold[256 * 8];
extern const uint8_t k8x10[256 * 10];
extern const uint8_t k8x10Bold[256 * 10];
extern const uint8_t k8x14[256 * 14];
extern const uint8_t k8x14Bold[256 * 14];
extern const uint8_t k8x16[256 * 16];
extern const uint8_t k8x16Bold[256 * 16];

}  // namespace sim::display::glyphs

#endif
