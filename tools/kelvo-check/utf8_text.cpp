/*
 * Checks, repairs and decodes UTF-8. All three public functions walk the text by the same sequence
 * test, which gives a length, or 0 where no well-formed sequence starts.
 */
#include "tools/kelvo-check/utf8_text.h"

#include <algorithm>
#include <cstdint>

namespace kelvo_check {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at the start of `rest`, or 0.
std::size_t utf8Length(std::string_view rest) {
    const auto at = [&rest](std::size_t i) { return uint8_t(rest[i]); };
    // Reads the first byte unchecked, so `rest` must not be empty; the callers' loop conditions
    // see to that.
    const uint8_t lead = at(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // Only the second byte's range varies with the lead: after E0 it starts at A0, since E0 80 80
    // would be an overlong form.
    uint8_t low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0 || rest.size() < length) return 0;
    if (at(1) < low || at(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (at(i) < 0x80 || at(i) > 0xBF) return 0;
    return length;
}

}  // namespace

bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8Length(text.substr(i));
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string validUtf8(std::string_view text) {
    if (isUtf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8Length(text.substr(i));
        if (length == 0) {
            out += kReplacement;
            // Moves on one byte only, so a good character right behind a broken one survives: E2
            // 82 41 becomes two replacements and "A".
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::u32string codePointsOf(std::string_view text) {
    std::u32string points;
    for (std::size_t i = 0; i < text.size();) {
        // At least 1, or a malformed byte would keep the loop in place forever.
        const std::size_t length = std::max<std::size_t>(utf8Length(text.substr(i)), 1);
        // Strips the lead's length bits, then appends six bits per byte: E2 82 AC gives 2, then
        // 82, then 20AC (hex).
        char32_t point = uint8_t(text[i]) & (length == 1 ? 0x7F : 0xFF >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) point = point << 6 | (uint8_t(text[i + k]) & 0x3F);
        points.push_back(point);
        i += length;
    }
    return points;
}

}  // namespace kelvo_check
