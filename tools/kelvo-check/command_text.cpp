#include "tools/kelvo-check/command_text.h"

#include <cstdarg>
#include <cstdio>

namespace kelvo_check {

std::string command(const char* format, ...) {
    char text[512];  // GT's longest text (255 bytes) and its frame fit
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return {};
    return std::string(text, std::size_t(n) < sizeof text ? std::size_t(n) : sizeof text - 1);
}

}  // namespace kelvo_check
