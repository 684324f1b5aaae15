/*
 * Turns the bytes of a PSF font file into a PsfFont: one row buffer per glyph plus a map from
 * Unicode characters to glyph indices. readPsfFile inflates the file into memory and hands it to
 * parsePsf, which picks the version 1 or 2 parser by the leading magic bytes. Both parsers check
 * the header, cut out the glyphs through readGlyphs and only then read the Unicode table, because
 * the table readers use the glyph count as their limit.
 */
#include "sim/display/fontgen/psf_reader.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace sim::display::fontgen {
namespace {

constexpr uint8_t kPsf1Magic[2] = {0x36, 0x04};
constexpr uint8_t kPsf1Mode512 = 0x01;
constexpr uint8_t kPsf1ModeHasTable = 0x02;
constexpr uint8_t kPsf1ModeHasSequences = 0x04;
constexpr uint16_t kPsf1Separator = 0xFFFF;
constexpr uint16_t kPsf1SequenceStart = 0xFFFE;

constexpr uint8_t kPsf2Magic[4] = {0x72, 0xB5, 0x4A, 0x86};
constexpr uint32_t kPsf2HasUnicodeTable = 0x01;
constexpr std::size_t kPsf2HeaderSize = 32;
constexpr uint8_t kPsf2Separator = 0xFF;
constexpr uint8_t kPsf2SequenceStart = 0xFE;

uint32_t le32(const std::vector<uint8_t>& b, std::size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// Needs height and bytesPerRow set in font beforehand. The size check comes before any copying, so
// a truncated file throws instead of being read past its end.
void readGlyphs(PsfFont& font, const std::vector<uint8_t>& b, std::size_t offset,
                std::size_t count) {
    const std::size_t glyphBytes = std::size_t(font.bytesPerRow) * font.height;
    if (offset + count * glyphBytes > b.size()) throw std::runtime_error("glyph data is cut short");
    font.glyphs.reserve(count);
    for (std::size_t g = 0; g < count; ++g) {
        const auto* start = b.data() + offset + g * glyphBytes;
        font.glyphs.emplace_back(start, start + glyphBytes);
    }
}

// Only the first character of each entry counts: a sequence (a base
// character with combining marks) is not one of ours.
void readPsf1Table(PsfFont& font, const std::vector<uint8_t>& b, std::size_t at) {
    // Entries carry no index of their own: the nth separator closes the entry of glyph n - 1, so
    // glyph must advance on separators and on nothing else.
    std::size_t glyph = 0;
    bool inSequence = false;
    for (; at + 1 < b.size() && glyph < font.glyphs.size(); at += 2) {
        const uint16_t u = uint16_t(b[at] | b[at + 1] << 8);
        if (u == kPsf1Separator) {
            ++glyph;
            inSequence = false;
        } else if (u == kPsf1SequenceStart) {
            inSequence = true;
        } else if (!inSequence) {
            // emplace keeps the first mapping, so a character listed for two glyphs stays with the
            // lower index.
            font.glyphOf.emplace(char32_t(u), glyph);
        }
    }
}

// Decodes one character at `at` and always moves `at` forward, so the caller's loop ends even on
// bad bytes. The bytes E2 94 80 give 2, then 2 << 6 | 0x14 = 0x94, then 0x94 << 6 | 0 = 0x2500.
std::optional<char32_t> decodeUtf8(const std::vector<uint8_t>& b, std::size_t& at) {
    const uint8_t lead = b[at];
    int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2
              : (lead & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || at + extra >= b.size()) {
        ++at;
        return std::nullopt;
    }
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        if ((b[at + i] & 0xC0) != 0x80) {
            // Stops on the offending byte rather than after it, so that a separator there is still
            // seen and the glyph count stays in step.
            at += i;
            return std::nullopt;
        }
        c = c << 6 | (b[at + i] & 0x3F);
    }
    at += extra + 1;
    return c;
}

void readPsf2Table(PsfFont& font, const std::vector<uint8_t>& b, std::size_t at) {
    std::size_t glyph = 0;
    bool inSequence = false;
    while (at < b.size() && glyph < font.glyphs.size()) {
        if (b[at] == kPsf2Separator) {
            ++glyph;
            inSequence = false;
            ++at;
        } else if (b[at] == kPsf2SequenceStart) {
            inSequence = true;
            ++at;
        } else if (auto c = decodeUtf8(b, at); c && !inSequence) {
            // The decode in the condition runs inside sequences too, because it is what moves `at`
            // on; only the mapping is skipped there.
            font.glyphOf.emplace(*c, glyph);
        }
    }
}

PsfFont parsePsf1(const std::vector<uint8_t>& b) {
    if (b.size() < 4) throw std::runtime_error("PSF1 header is cut short");
    const uint8_t mode = b[2];
    PsfFont font;
    font.width = 8;
    font.bytesPerRow = 1;
    font.height = b[3];
    if (font.height == 0) throw std::runtime_error("PSF1 glyph height is 0");
    const std::size_t count = (mode & kPsf1Mode512) ? 512 : 256;
    readGlyphs(font, b, 4, count);
    // The table follows the glyphs directly: 256 glyphs of 16 rows put it at 4 + 4096 = 4100.
    if (mode & (kPsf1ModeHasTable | kPsf1ModeHasSequences))
        readPsf1Table(font, b, 4 + count * font.height);
    return font;
}

PsfFont parsePsf2(const std::vector<uint8_t>& b) {
    if (b.size() < kPsf2HeaderSize) throw std::runtime_error("PSF2 header is cut short");
    const uint32_t headerSize = le32(b, 8);
    const uint32_t flags = le32(b, 12);
    const uint32_t count = le32(b, 16);
    const uint32_t glyphBytes = le32(b, 20);
    PsfFont font;
    font.height = le32(b, 24);
    font.width = le32(b, 28);
    font.bytesPerRow = (font.width + 7) / 8;
    if (font.width == 0 || font.height == 0 || count == 0 || count > 0x10000 ||
        glyphBytes != font.bytesPerRow * font.height || headerSize < kPsf2HeaderSize)
        throw std::runtime_error("PSF2 header is inconsistent");
    // Glyphs start at the header's own size field, so a header longer than 32 bytes is skipped
    // whole.
    readGlyphs(font, b, headerSize, count);
    if (flags & kPsf2HasUnicodeTable) readPsf2Table(font, b, headerSize + std::size_t(count) * glyphBytes);
    return font;
}

}  // namespace

std::optional<std::size_t> PsfFont::find(char32_t c) const {
    auto it = glyphOf.find(c);
    if (it == glyphOf.end()) return std::nullopt;
    return it->second;
}

PsfFont parsePsf(const std::vector<uint8_t>& bytes) {
    if (bytes.size() >= 2 && std::memcmp(bytes.data(), kPsf1Magic, 2) == 0) return parsePsf1(bytes);
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), kPsf2Magic, 4) == 0) return parsePsf2(bytes);
    throw std::runtime_error("not a PSF font (neither PSF1 nor PSF2 magic)");
}

PsfFont readPsfFile(const std::string& path) {
    // gzread passes uncompressed files through unchanged.
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) throw std::runtime_error(path + ": cannot open");
    std::vector<uint8_t> bytes;
    uint8_t chunk[16384];
    int got = 0;
    while ((got = gzread(file, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    const bool failed = got < 0;
    gzclose(file);
    if (failed) throw std::runtime_error(path + ": cannot decompress");
    try {
        return parsePsf(bytes);
    } catch (const std::exception& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

}  // namespace sim::display::fontgen
