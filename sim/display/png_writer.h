// The screen as a PNG picture.  Black on white, the default, is a 1-bit
// image; LCD colours are a 2-bit palette image in the colours of the panel,
// with a thin line of background between the dots from kLcdGridFromScale on.
// With a scale above 1 each display pixel becomes a scale x scale block.
// Encoding favours speed: a picture at scale 16 costs a few milliseconds.
#ifndef ZADEVAZAD_SIM_DISPLAY_PNG_WRITER_H
#define ZADEVAZAD_SIM_DISPLAY_PNG_WRITER_H

#include "sim/display/framebuffer.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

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

enum class PictureColours : uint8_t { BlackOnWhite, Lcd };

struct PictureStyle {
    int scale = 1;  // 1..kMaxPngScale
    PictureColours colours = PictureColours::BlackOnWhite;
};

// Black on white at 1:1, which existing pictures are compared in; a picture
// made larger is for people and gets the panel's colours unless told.
constexpr PictureColours defaultPictureColours(int scale) {
    return scale == 1 ? PictureColours::BlackOnWhite : PictureColours::Lcd;
}

// "bw" or "lcd"; nothing for anything else.
std::optional<PictureColours> parsePictureColours(std::string_view name);
// The names parsePictureColours() takes, for messages.
inline constexpr const char* kPictureColourNames = "bw or lcd";

// Encodes into an open stream.  On failure returns false and says why in
// *error.
bool writePng(const Framebuffer& fb, std::FILE* file, const PictureStyle& style, std::string* error = nullptr);

// Writes `path` directly, as it is; sim/display/picture_file.h is the safe
// way to keep a picture at a path that a user gave.
bool writePng(const Framebuffer& fb, const std::string& path, const PictureStyle& style = {},
              std::string* error = nullptr);

}  // namespace sim::display

#endif
