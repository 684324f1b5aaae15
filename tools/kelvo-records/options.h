// The command line of kelvo-records: init, push or report, and their options.
#ifndef ZADEVAZAD_TOOLS_KELVO_RECORDS_OPTIONS_H
#define ZADEVAZAD_TOOLS_KELVO_RECORDS_OPTIONS_H

#include "tools/common/command_line.h"
#include "tools/records/report.h"

#include <chrono>
#include <optional>
#include <string>

namespace kelvo_records {

enum class Command { kInit, kPush, kReport };

struct Options {
    Command command = Command::kReport;
    std::string server;    // init's URL, push's --to (or KELVO_RECORDS_URL)
    std::string database;  // --db: a station's file, or for report a server's URL; empty: the station's default
    std::optional<std::chrono::seconds> timeout;  // push: for the whole push
    std::string htmlPath;
    std::string jsonPath;
    records::ReportFilter filter;
};

using ParseResult = tools::ParseResult<Options>;

// `serverFromEnvironment` is KELVO_RECORDS_URL's value, or null.
ParseResult parseOptions(int argc, char** argv, const char* serverFromEnvironment);

extern const char* const kUsage;

}  // namespace kelvo_records

#endif
