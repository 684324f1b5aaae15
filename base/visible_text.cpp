/*
 * Makes text fit for a message by showing control bytes instead of passing them on. One pass
 * copies printable ASCII and well-formed UTF-8 from U+00A0 on, writes ASCII controls in caret
 * form, and turns each remaining byte into a hex escape.
 */
#include "base/visible_text.h"

#include <cstdint>
#include <cstdio>

namespace sim {

namespace {

// The length of the UTF-8 sequence at `at` that encodes a printable code
// point from U+00A0 on; 0 where there is none.
std::size_t printableSequence(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return uint8_t(text[i]); };
    const uint8_t lead = byte(at);
    std::size_t length;
    uint32_t point;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        point = point << 6 | (byte(at + i) & 0x3F);
    }
    // Indexed by length: the smallest code point that needs that many bytes. E0 80 AF decodes to
    // 0x2F, below 0x800, so this overlong form is refused.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
    if (point < 0xA0) return 0;  // C1 controls in UTF-8
    return length;
}

}  // namespace

std::string visibleText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const uint8_t b = uint8_t(text[i]);
        if (b < 0x20 || b == 0x7F) {
            out += '^';
            // Flipping bit 6 gives the caret's partner: 0x1B becomes `[`, 0x7F becomes `?`.
            out += char(b ^ 0x40);
            ++i;
        } else if (b < 0x80) {
            out += char(b);
            ++i;
        } else if (const std::size_t length = printableSequence(text, i)) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02X", unsigned(b));
            out += code;
            // Steps over one byte only, so a valid character right after a broken sequence still
            // shows.
            ++i;
        }
    }
    return out;
}

}  // namespace sim
