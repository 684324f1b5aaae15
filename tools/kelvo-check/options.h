// The command line of kelvo-check.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_OPTIONS_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_OPTIONS_H

#include "tools/common/command_line.h"
#include "channel/comm.h"
#include "tools/kelvo-check/steps.h"
#include "sim/view/view_address.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace kelvo_check {

enum class PortKind : uint8_t { kBuiltIn, kTcp, kDevice };

struct Options {
    PortKind kind = PortKind::kBuiltIn;
    std::string port = "display";  // as given
    std::string host;              // kTcp
    std::string tcpPort;           // kTcp
    uint32_t baud = 19200;
    std::string reportDir;
    std::string junitPath;
    bool erase = false;
    bool confirm = false;                       // ask the operator about each picture
    std::optional<sim::view::ViewAddress> http;  // --confirm's pictures for browsers too
    std::set<Group> only;  // empty: every group
    std::chrono::milliseconds replyLimit{1000};
    // As long as the console itself gives an erase.
    std::chrono::milliseconds eraseLimit{COMM_ACK_TIMEOUT_MS};
};

using ParseResult = tools::ParseResult<Options>;

ParseResult parseOptions(int argc, char** argv);

extern const char* const kUsage;

}  // namespace kelvo_check

#endif
