#include "tools/kelvo-check/markup.h"

#include "base/visible_text.h"

#include <cstdint>

namespace kelvo_check {

std::string escapeMarkup(std::string_view text) {
    static constexpr std::string_view kNonCharacters[] = {"\xEF\xBF\xBE", "\xEF\xBF\xBF"};
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    const std::string visible = sim::visibleText(text);
    std::string out;
    out.reserve(visible.size());
    for (std::size_t i = 0; i < visible.size(); ++i) {
        const std::string_view rest = std::string_view(visible).substr(i);
        if (rest.substr(0, 3) == kNonCharacters[0] || rest.substr(0, 3) == kNonCharacters[1]) {
            out += kReplacement;
            i += 2;
            continue;
        }
        switch (visible[i]) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += visible[i];
        }
    }
    return out;
}

std::string base64(std::string_view bytes) {
    static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        uint32_t group = uint32_t(uint8_t(bytes[i])) << 16;
        if (left > 1) group |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (left > 2) group |= uint8_t(bytes[i + 2]);
        for (int k = 0; k < 4; ++k)
            out += k <= int(left) ? kDigits[group >> (18 - 6 * k) & 0x3F] : '=';
    }
    return out;
}

}  // namespace kelvo_check
