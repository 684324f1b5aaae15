// What opening the line to the panel gave: the link, or why the check
// cannot run (said as it is, for a message), or a stop meanwhile.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_OPEN_RESULT_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_OPEN_RESULT_H

#include "tools/kelvo-check/link.h"

#include <memory>
#include <string>

namespace kelvo_check {

struct OpenResult {
    std::unique_ptr<Link> link;
    std::string error;     // no link: why
    bool stopped = false;  // no link: a signal came first
};

}  // namespace kelvo_check

#endif
