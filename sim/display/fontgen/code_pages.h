// The character sets that the font generator knows: which Unicode character
// each byte of a code page stands for.
#ifndef ZADEVAZAD_SIM_DISPLAY_FONTGEN_CODE_PAGES_H
#define ZADEVAZAD_SIM_DISPLAY_FONTGEN_CODE_PAGES_H

#include <array>
#include <optional>
#include <string_view>

namespace sim::display::fontgen {

using CodePage = std::array<char32_t, 256>;

// Code page 437 with the pictures of the IBM PC's character ROM in 0x01-0x1F
// and 0x7F; byte 0 stands for nothing (a blank cell).
const CodePage& cp437();

// Code page 865, the Nordic sibling of 437 that some table-less console fonts
// are laid out in: it differs only at 0x9B, 0x9D and 0xAF.
const CodePage& cp865();

// "cp437" or "cp865"; nullopt for a name the generator does not know.
std::optional<CodePage> codePageByName(std::string_view name);

// Box drawing and block elements: glyphs that reach the cell's edges so that
// neighbouring cells join up.
constexpr bool isCellFilling(char32_t c) { return c >= 0x2500 && c <= 0x259F; }

}  // namespace sim::display::fontgen

#endif
