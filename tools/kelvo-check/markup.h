// Text made safe inside HTML and XML.  Everything the panel sent reaches
// the reports through it.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_MARKUP_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_MARKUP_H

#include <string>
#include <string_view>

namespace kelvo_check {

// One line of text: control bytes and bytes that are no UTF-8 made visible
// as on the terminal (base/visible_text.h), the two code points that
// XML does not allow (U+FFFE, U+FFFF) replaced, and &, <, >, " and ' as
// entities, so that it is well-formed in an element and in an attribute.
std::string escapeMarkup(std::string_view text);

}  // namespace kelvo_check

#endif
