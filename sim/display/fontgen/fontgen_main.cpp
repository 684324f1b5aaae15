// Build tool: turns console fonts into the display's code page 437 glyph
// tables, as a C++ source for the build folder.
//
//   kelvo_fontgen OUTPUT.cpp FONTDIR RECIPE...
//   RECIPE = NAME:HEIGHT:SOURCE[+SOURCE...]
//   SOURCE = FILE            glyphs found through the font's Unicode table
//          | FILE@CODEPAGE   glyphs found by position, the font laid out in CODEPAGE
//
// Each character is taken from the first source that has it.  A taller source
// loses its bottom rows (refused if that would cut into anything but box
// drawing), a shorter one gets rows added at the bottom (box drawing and
// blocks repeat their last row so that they still join up).  Every font is
// written twice: as it is and in bold, each row smeared one pixel to the
// right.
#include "sim/display/fontgen/code_pages.h"
#include "sim/display/fontgen/psf_reader.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fg = sim::display::fontgen;

namespace {

constexpr int kGlyphCount = 256;
constexpr int kMaxHeight = 32;

struct Source {
    std::string file;
    fg::PsfFont font;
    std::optional<fg::CodePage> layout;  // set: glyphs by position

    std::optional<std::size_t> find(char32_t c) const {
        if (!layout) return font.find(c);
        for (std::size_t i = 0; i < layout->size() && i < font.glyphs.size(); ++i)
            if ((*layout)[i] == c) return i;
        return std::nullopt;
    }
};

struct Recipe {
    std::string name;
    int height = 0;
    std::vector<Source> sources;
};

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, sep);) parts.push_back(part);
    return parts;
}

Source loadSource(const std::string& dir, const std::string& sourceText) {
    Source s;
    const auto at = sourceText.find('@');
    s.file = dir + "/" + sourceText.substr(0, at);
    s.font = fg::readPsfFile(s.file);
    if (s.font.width != 8) throw std::runtime_error(s.file + ": glyphs are not 8 pixels wide");
    if (at != std::string::npos) {
        s.layout = fg::codePageByName(sourceText.substr(at + 1));
        if (!s.layout) throw std::runtime_error("unknown code page in '" + sourceText + "'");
    } else if (!s.font.hasUnicodeTable()) {
        throw std::runtime_error(s.file + " has no Unicode table: name its layout as FILE@CODEPAGE");
    }
    return s;
}

Recipe parseRecipe(const std::string& dir, const std::string& text) {
    const auto fields = split(text, ':');
    if (fields.size() != 3) throw std::runtime_error("recipe '" + text + "' is not NAME:HEIGHT:SOURCES");
    Recipe r;
    r.name = fields[0];
    r.height = std::stoi(fields[1]);
    if (r.height < 1 || r.height > kMaxHeight) throw std::runtime_error("bad height in '" + text + "'");
    for (const auto& part : split(fields[2], '+')) r.sources.push_back(loadSource(dir, part));
    return r;
}

std::vector<uint8_t> fitGlyph(const Source& src, std::size_t glyph, int height, char32_t c) {
    const auto& rows = src.font.glyphs[glyph];
    const int have = int(src.font.height);
    std::vector<uint8_t> out(height, 0);
    for (int r = 0; r < height; ++r) {
        if (r < have) out[r] = rows[r];
        else if (fg::isCellFilling(c)) out[r] = rows[have - 1];
    }
    for (int r = height; r < have; ++r) {
        if (rows[r] != 0 && !fg::isCellFilling(c)) {
            char msg[160];
            std::snprintf(msg, sizeof msg, "%s: U+%04X has pixels in row %d, which a %d-row cell cuts off",
                          src.file.c_str(), unsigned(c), r, height);
            throw std::runtime_error(msg);
        }
    }
    return out;
}

// Box drawing stays as it is, so that frames drawn in bold text still meet.
uint8_t bolden(uint8_t row, char32_t c) { return fg::isCellFilling(c) ? row : uint8_t(row | row >> 1); }

std::vector<std::vector<uint8_t>> buildFont(const Recipe& r) {
    std::vector<std::vector<uint8_t>> glyphs(kGlyphCount, std::vector<uint8_t>(r.height, 0));
    for (int code = 0; code < kGlyphCount; ++code) {
        const char32_t c = fg::cp437()[code];
        if (c == 0) continue;  // byte 0 is an empty cell
        bool found = false;
        for (const auto& src : r.sources) {
            if (auto g = src.find(c)) {
                glyphs[code] = fitGlyph(src, *g, r.height, c);
                found = true;
                break;
            }
        }
        if (!found) {
            char msg[160];
            std::snprintf(msg, sizeof msg, "%s: no source font has U+%04X (code page 437 byte 0x%02X)",
                          r.name.c_str(), unsigned(c), code);
            throw std::runtime_error(msg);
        }
    }
    return glyphs;
}

void writeTable(std::ostream& out, const std::string& name, int height,
                const std::vector<std::vector<uint8_t>>& glyphs, bool bold) {
    out << "const uint8_t " << name << (bold ? "Bold" : "") << "[256 * " << height << "] = {\n";
    char hex[8];
    for (int code = 0; code < kGlyphCount; ++code) {
        out << "   ";
        for (int row = 0; row < height; ++row) {
            uint8_t v = glyphs[code][row];
            if (bold) v = bolden(v, fg::cp437()[code]);
            std::snprintf(hex, sizeof hex, " 0x%02X,", v);
            out << hex;
        }
        std::snprintf(hex, sizeof hex, "%02X", code);
        out << "  // 0x" << hex << "\n";
    }
    out << "};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: " << argv[0] << " OUTPUT.cpp FONTDIR NAME:HEIGHT:SOURCE[+SOURCE...]...\n";
        return 2;
    }
    const std::string output = argv[1];
    const std::string dir = argv[2];
    try {
        std::ostringstream out;
        out << "// Generated at build time by kelvo_fontgen from the console fonts in " << dir
            << ". Do not edit.\n#include \"sim/display/font_glyphs.h\"\n\nnamespace sim::display::glyphs {\n\n";
        for (int i = 3; i < argc; ++i) {
            const Recipe recipe = parseRecipe(dir, argv[i]);
            const auto glyphs = buildFont(recipe);
            writeTable(out, recipe.name, recipe.height, glyphs, false);
            writeTable(out, recipe.name, recipe.height, glyphs, true);
        }
        out << "}  // namespace sim::display::glyphs\n";
        std::ofstream file(output, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file.flush()) throw std::runtime_error(output + ": cannot write");
    } catch (const std::exception& e) {
        std::cerr << "kelvo_fontgen: " << e.what() << "\n";
        std::remove(output.c_str());
        return 1;
    }
    return 0;
}
