// Text from outside the program (a value from the environment, a path a
// user gave) made safe to quote in a message on a terminal: control bytes
// are shown, not sent.  C0 controls and DEL become caret notation, as the
// console shows the display's replies ("^[" for ESC, "^G" for BEL); C1
// controls (0x80-0x9F, raw or encoded in UTF-8, where 0x9B starts a command
// sequence) and bytes that are no UTF-8 become "\x9B".  Printable UTF-8 is
// kept as it is.
#ifndef ZADEVAZAD_BASE_VISIBLE_TEXT_H
#define ZADEVAZAD_BASE_VISIBLE_TEXT_H

#include <string>
#include <string_view>

namespace sim {

std::string visibleText(std::string_view text);

}  // namespace sim

#endif
