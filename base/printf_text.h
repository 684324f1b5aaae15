// printf into a string, whatever its length.
#ifndef ZADEVAZAD_BASE_PRINTF_TEXT_H
#define ZADEVAZAD_BASE_PRINTF_TEXT_H

#include <cstdarg>
#include <string>

namespace sim {

std::string vprintfText(const char* format, va_list args);

}  // namespace sim

#endif
