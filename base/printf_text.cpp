/*
 * Formats into a stack buffer first, and again into a string of the counted length when the text
 * is too long; a formatting error gives an empty string.
 */
#include "base/printf_text.h"

#include <cstdio>

namespace sim {

std::string vprintfText(const char* format, va_list args) {
    va_list again;
    // The first pass uses up `args`; a second needs its own copy.
    va_copy(again, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (n >= 0 && std::size_t(n) < sizeof small) {
        text.assign(small, std::size_t(n));
    } else if (n >= 0) {
        text.resize(std::size_t(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(std::size_t(n));
    }
    va_end(again);
    return text;
}

}  // namespace sim
