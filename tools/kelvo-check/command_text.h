// The commands that the check sends, formed as the console forms them: the
// format texts of channel/commands.h with their parameters filled in.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_COMMAND_TEXT_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_COMMAND_TEXT_H

#include "channel/commands.h"

#include <string>

namespace kelvo_check {

// One of the CMD_ formats with its parameters; GT's text is cut at the
// display's own bound rather than overflowing anything.
std::string command(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kelvo_check

#endif
