// The command line of kelvo-check.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_OPTIONS_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_OPTIONS_H

#include "tools/common/command_line.h"
#include "channel/comm.h"
#include "tools/records/run.h"
#include "tools/kelvo-check/steps.h"
#include "sim/view/view_address.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvo_check {

enum class PortKind : uint8_t { kBuiltIn, kTcp, kRfc2217, kDevice };

struct Options {
    PortKind kind = PortKind::kBuiltIn;
    std::string port = "display";  // as given; the first PORT
    std::vector<std::string> ports;  // every PORT as given, in order
    std::string host;              // kTcp, kRfc2217
    std::string tcpPort;           // kTcp, kRfc2217
    uint32_t baud = 19200;
    std::string reportDir;
    std::string junitPath;
    std::string jsonPath;
    std::vector<std::string> units;  // one per port, in the same order
    std::string station;
    std::string operatorName;
    bool stopOnFail = false;
    bool erase = false;
    bool confirm = false;                       // ask the operator about each picture
    std::optional<sim::view::ViewAddress> http;  // --confirm's pictures for browsers too
    StepChoice only;  // --only: empty for every step
    bool list = false;       // --list: print the plan and end
    std::string rerunRecord;  // --rerun-failed: the earlier run's record
    // The station's records: empty for the default place
    // (records::defaultStationPath), records::kNoDatabase for none.
    std::string database;
    records::Phase phase = records::Phase::kProd;  // --phase
    std::string pushTo;  // --push: the fleet's server, as a libpq URI or connection string
    std::chrono::milliseconds replyLimit{1000};
    // As long as the console itself gives an erase.
    std::chrono::milliseconds eraseLimit{COMM_ACK_TIMEOUT_MS};
};

using ParseResult = tools::ParseResult<Options>;

ParseResult parseOptions(int argc, char** argv);

// How many panels one run checks at most.
inline constexpr std::size_t kMaxPorts = 16;

// Sets kind, port, host and tcpPort from PORT as given; empty, else why
// not.
std::string setPort(Options& options, std::string_view port);

// The options for the index-th PORT alone, with its unit.
Options forPort(const Options& options, std::size_t index);

extern const char* const kUsage;

}  // namespace kelvo_check

#endif
