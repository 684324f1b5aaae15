// Reads a Linux console font (PSF version 1 or 2, gzip-compressed or not).
#ifndef ZADEVAZAD_SIM_DISPLAY_FONTGEN_PSF_READER_H
#define ZADEVAZAD_SIM_DISPLAY_FONTGEN_PSF_READER_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim::display::fontgen {

struct PsfFont {
    unsigned width = 0;
    unsigned height = 0;
    unsigned bytesPerRow = 0;
    // One entry per glyph: height rows of bytesPerRow bytes, leftmost pixel
    // in the most significant bit.
    std::vector<std::vector<uint8_t>> glyphs;
    // From the font's Unicode table; empty when it has none.
    std::map<char32_t, std::size_t> glyphOf;

    bool hasUnicodeTable() const { return !glyphOf.empty(); }
    std::optional<std::size_t> find(char32_t c) const;
};

// Parses the bytes of a PSF file (already decompressed).  Throws
// std::runtime_error naming what is wrong.
PsfFont parsePsf(const std::vector<uint8_t>& bytes);

// Reads and decompresses `path`, then parses it.  Throws std::runtime_error
// with the path in the message.
PsfFont readPsfFile(const std::string& path);

}  // namespace sim::display::fontgen

#endif
