/*
 * Turns the command line into either a filled Options or an error message, and holds the help
 * text. The first word picks the command, and each later argument is matched together with that
 * command, so an option of another command ends as an unknown argument. The server from the
 * environment is stored before the loop, which lets one given on the command line overwrite it.
 * Checks that need the whole line come after the loop, and result.options is set only once they
 * have passed.
 */
#include "tools/kelvo-records/options.h"

#include "base/visible_text.h"

namespace kelvo_records {

// Kept in step by hand: the exit statuses with the constants in main.cpp, and the commands and
// options with the comparisons in parseOptions().
const char* const kUsage =
    "Usage: kelvo-records init [URL]\n"
    "       kelvo-records push [--db PATH] [--to URL] [--timeout S]\n"
    "       kelvo-records report [--db PATH|URL] [--html FILE] [--json FILE]\n"
    "                            [--since DATE] [--station S] [--unit U]\n"
    "The records of kelvo-check's runs: each station keeps its own in SQLite,\n"
    "pushes them to a PostgreSQL server that the fleet shares, and either is\n"
    "reported: first-pass and final yield, failure Paretos, retests, reply\n"
    "latencies and station alarms.\n"
    "\n"
    "  init URL          make the records' tables on the server (safe to repeat)\n"
    "  push              send the station's runs the server does not have yet;\n"
    "                    what the server has not confirmed stays pending\n"
    "  report            figures over a station's file or a server\n"
    "\n"
    "  --db PATH|URL     the station's records (default: $XDG_STATE_HOME/kelvo-check/\n"
    "                    records.sqlite, else ~/.local/state/kelvo-check/records.sqlite);\n"
    "                    for report also a server's postgresql:// URL\n"
    "  --to URL          the server to push to (default: $KELVO_RECORDS_URL)\n"
    "  --timeout S       end the push after S seconds at most (default: no bound\n"
    "                    but each answer's own, 3 s to connect, 15 s a statement)\n"
    "  --html FILE       write the report as one HTML page with its plots\n"
    "  --json FILE       write the report as JSON\n"
    "  --since DATE      only runs started on or after DATE (YYYY-MM-DD, UTC)\n"
    "  --station S       only the runs of station S\n"
    "  --unit U          only unit U's runs, and its history\n"
    "  -h, --help        this text\n"
    "  --version         the version\n"
    "\n"
    "URL is a libpq URI (postgresql://user@host:port/database). Give no password\n"
    "in it where others can read the command line: ~/.pgpass, PGPASSFILE or\n"
    "PGPASSWORD hold it; no message shows a password.\n"
    "Exit status: 0 done, 1 the server could not be reached in time (the runs\n"
    "stay pending), 2 bad arguments or a database that refused.\n";

// serverFromEnvironment may be null, as getenv() returns it for a variable that is not set. An
// option given twice is no error: the later value replaces the earlier one.
ParseResult parseOptions(int argc, char** argv, const char* serverFromEnvironment) {
    ParseResult result;
    Options o;
    tools::Arguments args(argc, argv);
    if (!args.next()) return result.fail("say what to do: init, push or report");
    const std::string_view command = args.current();
    // Comes before the command names are compared, so that an option for the whole tool, such as
    // --help, can stand where the command would.
    if (tools::takeToolWide(command, result)) return result;
    if (command == "init") o.command = Command::kInit;
    else if (command == "push") o.command = Command::kPush;
    else if (command == "report") o.command = Command::kReport;
    else return result.fail("unknown command '" + sim::visibleText(command) + "' (init, push or report)");
    // A variable that is set but empty counts as not set. Report is left out because it reads from
    // o.database, so the variable never turns a report on the station's file into one on the
    // server.
    if (serverFromEnvironment && *serverFromEnvironment && o.command != Command::kReport)
        o.server = serverFromEnvironment;
    // o.server cannot tell whether a URL was given, as the environment may have filled it already.
    // With this flag the first URL after init replaces that one, and a second URL is an unknown
    // argument.
    bool serverGiven = false;
    // On a missing value the error is already in result when this returns nothing, so the caller
    // has only to return result.
    auto want = [&](std::optional<std::string_view> value, const char* option) -> std::optional<std::string> {
        if (!value) {
            result.error = std::string(option) + " needs a value";
            return std::nullopt;
        }
        return std::string(*value);
    };
    while (args.next()) {
        const std::string_view arg = args.current();
        if (tools::takeToolWide(arg, result)) return result;
        const bool push = o.command == Command::kPush, report = o.command == Command::kReport;
        // The test for an empty argument must come before arg[0]. An argument that starts with a
        // dash is not taken for the URL, so a mistyped option is reported instead of being
        // connected to.
        if (o.command == Command::kInit && !arg.empty() && arg[0] != '-' && !serverGiven) {
            o.server = arg;
            serverGiven = true;
        } else if (arg == "--db" && (push || report)) {
            const auto v = want(args.nonEmptyValue(), "--db");
            if (!v) return result;
            o.database = *v;
        } else if (arg == "--to" && push) {
            const auto v = want(args.nonEmptyValue(), "--to");
            if (!v) return result;
            o.server = *v;
        } else if (arg == "--timeout" && push) {
            // The upper end is one day, 24 * 60 * 60 seconds. Zero is outside the range; a push
            // without a bound is asked for by leaving the option out.
            const auto s = args.number(1, 86400);
            if (!s) return result.fail("--timeout needs a whole number of seconds, 1 to 86400");
            o.timeout = std::chrono::seconds(*s);
        } else if ((arg == "--html" || arg == "--json") && report) {
            const auto v = want(args.nonEmptyValue(), arg == "--html" ? "--html" : "--json");
            if (!v) return result;
            (arg == "--html" ? o.htmlPath : o.jsonPath) = *v;
        } else if (arg == "--since" && report) {
            // A missing value and one that is no date share one message, so this does without
            // want(). The filter keeps both forms: the start of the day in milliseconds and the
            // date as typed.
            const auto v = args.value();
            const auto start = v ? records::dayStartMs(*v) : std::nullopt;
            if (!start) return result.fail("--since needs a date, YYYY-MM-DD");
            o.filter.sinceMs = start;
            o.filter.since = std::string(*v);
        } else if ((arg == "--station" || arg == "--unit") && report) {
            const auto v = want(args.nonEmptyValue(), arg == "--station" ? "--station" : "--unit");
            if (!v) return result;
            (arg == "--station" ? o.filter.station : o.filter.unit) = *v;
        } else {
            return result.fail("unknown argument '" + sim::visibleText(arg) + "' for " + std::string(command));
        }
    }
    if (!result.error.empty()) return result;
    // Only init and push need a server address. This waits until the loop is over because either
    // the environment or an argument may have supplied it.
    if (o.command != Command::kReport && o.server.empty())
        return result.fail(o.command == Command::kInit ? "init needs the server's URL (or KELVO_RECORDS_URL)"
                                                       : "push needs --to URL (or KELVO_RECORDS_URL)");
    // The JSON is written after the HTML and would replace it. Two empty paths are equal too, but
    // they only mean that no file was asked for, hence the first test.
    if (!o.htmlPath.empty() && o.htmlPath == o.jsonPath) return result.fail("--html and --json name the same file");
    result.options = std::move(o);
    return result;
}

}  // namespace kelvo_records
