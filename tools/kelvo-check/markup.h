// Text made safe inside HTML and XML, and bytes as base64 for a data: URI.
// Everything the panel sent reaches the reports through these.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_MARKUP_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_MARKUP_H

#include <string>
#include <string_view>

namespace kelvo_check {

// &, <, >, " and ' as entities; control bytes that XML 1.0 does not allow
// (all but tab, LF and CR) and bytes that are no UTF-8 become U+FFFD, so
// that the result is well-formed in an element and in an attribute alike.
std::string escapeMarkup(std::string_view text);

std::string base64(std::string_view bytes);

}  // namespace kelvo_check

#endif
