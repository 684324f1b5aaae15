// kelvo-records: the records of kelvo-check's runs beyond one station.
// `init` makes the fleet's tables on a PostgreSQL server, `push` sends a
// station's pending runs there (idempotent, resumable, bounded in time),
// `report` gives the yield figures of a station's file or of the server,
// as HTML with plots and as JSON.
#include "tools/kelvo-records/options.h"

#include "tools/records/fleet_store.h"
#include "tools/records/postgres_database.h"
#include "tools/records/push.h"
#include "tools/records/report.h"
#include "tools/records/server_address.h"
#include "tools/records/station_store.h"
#include "tools/records/svg_plot.h"
#include "base/notice_sink.h"
#include "base/whole_file.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace kelvo_records;

// The statuses that kUsage promises to scripts. 1 is kept for a server that could not be reached,
// where the same command may succeed later; 2 covers everything else that went wrong.
constexpr int kExitDone = 0;
constexpr int kExitUnavailable = 1;
constexpr int kExitRefused = 2;
constexpr const char* kTool = "kelvo-records";

// A report over many runs may take a while on a busy server.
constexpr std::chrono::seconds kReportStatementLimit{120};

// Returns the status as well as printing the reason, so that a caller can end with one return
// statement.
int refuse(const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", kTool, why.c_str());
    return kExitRefused;
}

// An empty result means failure, with the reason in *error; callers test for that before they open
// anything. A path given with --db is returned as it stands.
std::string stationPath(const Options& o, std::string* error) {
    return o.database.empty() ? records::defaultStationPath(false, error) : o.database;
}

// Failing to connect and failing to make the tables end differently: the first gives status 1, the
// second goes through refuse() and gives 2.
int init(const Options& o) {
    std::string error;
    auto server = records::PostgresDatabase::connect(o.server, {}, &error);
    if (!server) {
        std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        return kExitUnavailable;
    }
    if (!records::makeFleetTables(*server, &error)) return refuse(error);
    std::printf("the records' tables are ready on %s\n", server->name().c_str());
    return kExitDone;
}

// Opens the station's store first, so that a bad path is refused before the server is tried. The
// outcome's status then picks both the stream and the exit status for the one line that describes
// it.
int push(const Options& o) {
    std::string error;
    const std::string path = stationPath(o, &error);
    if (path.empty()) return refuse(error);
    records::StationOptions stationOptions;
    stationOptions.make = false;
    auto station = records::StationStore::open(path, &error, stationOptions);
    if (!station) return refuse(error);
    records::PushOptions options;
    // The seconds become a fixed point in time here, after the store is open, so time spent
    // opening it does not count. Without --timeout the deadline keeps its default.
    if (o.timeout) options.timeouts.deadline = records::Clock::now() + *o.timeout;
    const records::PushOutcome outcome = records::pushPending(*station, o.server, options);
    const std::string line = records::describePush(outcome, o.server);
    switch (outcome.status) {
        case records::PushOutcome::Status::kDone:
            std::printf("%s\n", line.c_str());
            return kExitDone;
        case records::PushOutcome::Status::kUnavailable:
            std::fprintf(stderr, "%s: %s\n", kTool, line.c_str());
            return kExitUnavailable;
        // Leaves the switch for the refuse() below it, which gives status 2.
        case records::PushOutcome::Status::kFailed:
            break;
    }
    return refuse(line);
}

// The alarms are mentioned only when there are some: with two of them the line ends in "; 2
// station alarms (golden or known-bad units)", with none it stops at the final yield.
std::string summaryLine(const records::Report& r) {
    std::string text = std::to_string(r.overall.runs) + " runs, " + std::to_string(r.overall.units) +
                       " units: first-pass yield " + records::percent(r.overall.firstPassYield()) + ", final yield " +
                       records::percent(r.overall.finalYield());
    if (!r.alarms.empty()) text += "; " + std::to_string(r.alarms.size()) + " station alarms (golden or known-bad units)";
    return text;
}

// Gathers the figures once, from a server or a station's file, prints the summary, then renders
// the same figures into each file asked for. With neither --html nor --json the summary line is
// the whole result.
int report(const Options& o) {
    std::string error;
    // Found out before the figures are gathered: a place no report can go.
    for (const std::string* path : {&o.htmlPath, &o.jsonPath})
        if (!path->empty())
            if (const auto why = sim::wholeFileProblem(*path, "a file to write to")) return refuse(*why);
    // Just one of these two is filled below. Both are declared outside the branches because source
    // refers into whichever it is until the figures are built.
    std::unique_ptr<records::Database> db;
    std::unique_ptr<records::StationStore> station;
    if (records::isServerAddress(o.database)) {
        records::ServerTimeouts timeouts;
        timeouts.statement = kReportStatementLimit;
        auto server = records::PostgresDatabase::connect(o.database, timeouts, &error);
        if (!server) {
            std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
            return kExitUnavailable;
        }
        // A report does not make missing tables; that is left to init.
        if (!records::checkFleetTables(*server, &error)) return refuse(error);
        db = std::move(server);
    } else {
        const std::string path = stationPath(o, &error);
        if (path.empty()) return refuse(error);
        station = records::StationStore::openToRead(path, &error);
        if (!station) return refuse(error);
    }
    records::Database& source = db ? *db : station->database();
    records::Report figures;
    if (!records::buildReport(source, o.filter, &figures, &error)) return refuse(error);
    std::printf("%s\n", summaryLine(figures).c_str());
    // The path is held by reference, which is sound because the Options outlive the loop.
    struct Output {
        const std::string& path;
        std::string (*render)(const records::Report&);
        const char* what;
    };
    // A file that cannot be written does not stop the other one. If the HTML fails and the JSON
    // succeeds, the JSON is still written and named on stdout, and the exit status is 2.
    int status = kExitDone;
    for (const Output& out : {Output{o.htmlPath, records::reportHtml, "HTML report"},
                              Output{o.jsonPath, records::reportJson, "JSON report"}}) {
        if (out.path.empty()) continue;
        if (!sim::replaceWholeFile(out.path, "a file to write to", out.render(figures), &error)) {
            std::fprintf(stderr, "%s: cannot write the %s: %s\n", kTool, out.what, error.c_str());
            status = kExitRefused;
            continue;
        }
        std::printf("%s: %s\n", out.what, out.path.c_str());
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const sim::NoticesAtEnd noticesAtEnd(kTool);
    // A file over the size limit is an error to report, not a signal to die of.
    std::signal(SIGXFSZ, SIG_IGN);
    // Writing to a connection that the server has closed then fails with EPIPE, which can be
    // reported, instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    const ParseResult parsed = parseOptions(argc, argv, std::getenv(records::kServerVariable));
    // Has to return for every result without options, since the next line dereferences
    // parsed.options unconditionally.
    if (const auto answered = tools::answerWithoutRunning(parsed, kTool, kUsage, kExitRefused)) return *answered;
    const Options& o = *parsed.options;
    switch (o.command) {
        case Command::kInit: return init(o);
        case Command::kPush: return push(o);
        case Command::kReport: return report(o);
    }
    return kExitRefused;
}
