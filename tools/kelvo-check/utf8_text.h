// Text that every output can keep as it is: well-formed UTF-8.  What a panel
// sends can be any bytes; the record keeps them readable by replacing each
// byte that is no part of a well-formed sequence with U+FFFD.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_UTF8_TEXT_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_UTF8_TEXT_H

#include <string>
#include <string_view>

namespace kelvo_check {

// Whether `text` is well-formed UTF-8 throughout (no overlong form, no
// surrogate, nothing beyond U+10FFFF, nothing cut short).
bool isUtf8(std::string_view text);

// `text` with every byte that breaks that rule replaced by U+FFFD.
std::string validUtf8(std::string_view text);

// The code points of `text`, which must be well-formed UTF-8.
std::u32string codePointsOf(std::string_view text);

}  // namespace kelvo_check

#endif
