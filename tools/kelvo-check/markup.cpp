/*
 * Turns one string into text that can stand in an element or an attribute value: visibleText runs
 * first, then a single pass replaces the two code points and escapes the five characters.
 */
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
        // Both sequences are three bytes long, so i skips two here and the loop's own step takes
        // the third.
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

}  // namespace kelvo_check
