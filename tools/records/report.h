// The figures a line manager asks of the records, from a station's SQLite
// database or the fleet's PostgreSQL server alike (the same statements,
// tools/records/database.h):
//
// - Yield counts production runs only, and of those only the ones with a
//   verdict on the unit (pass or fail; a run that could not start or was
//   aborted says nothing of the unit).  A unit is good at first pass when
//   its first such run passed, and finally good when its last one passed.
//   Per day, station, operator and firmware the same rule holds within the
//   group's own runs (the station's first run of a unit, the day's last).
// - The Pareto lists count failing production runs: per reason (with the
//   failed steps too) and per failing step's id, the largest first.
// - Latencies of production runs per query and limit: mean, standard
//   deviation, 95th percentile (to the bin above it), longest, and the
//   capability against the limit, Cpk = (limit - mean) / 3 sigma.
// - Alarms: a golden unit that failed, a known-bad unit that passed: the
//   station itself is in doubt.
#ifndef ZADEVAZAD_TOOLS_RECORDS_REPORT_H
#define ZADEVAZAD_TOOLS_RECORDS_REPORT_H

#include "tools/records/database.h"
#include "tools/records/run.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace records {

struct ReportFilter {
    std::optional<int64_t> sinceMs;  // runs started at or after
    std::string since;               // as given ("2027-01-03")
    std::optional<std::string> station;
    std::optional<std::string> unit;
};

// "2027-01-03" as the start of that day (UTC) in ms; none for anything else.
std::optional<int64_t> dayStartMs(std::string_view date);
// The day (UTC) of a moment, "2027-01-03".
std::string dayOf(int64_t ms);
// "2027-01-03T17:32:32.123Z"
std::string momentOf(int64_t ms);

struct YieldFigures {
    std::size_t runs = 0;        // every run of the group, whatever its phase and outcome
    std::size_t units = 0;       // units with a verdict run in production
    std::size_t firstPassGood = 0;
    std::size_t finalGood = 0;
    std::optional<double> firstPassYield() const;
    std::optional<double> finalYield() const;
};

struct GroupFigures {
    std::optional<std::string> key;  // none: the runs that did not say (no station, no firmware...)
    YieldFigures figures;
};

struct ReasonCount {
    std::string reason;  // "late", ...; "" for a failed step that gave none
    std::size_t runs = 0;
    std::size_t steps = 0;
};

struct StepCount {
    std::string step;
    std::size_t runs = 0;
};

struct LatencyFigures {
    std::string query;
    int64_t limitUs = 0;
    std::size_t replies = 0;
    double meanUs = 0;
    double sigmaUs = 0;
    int64_t p95Us = 0;
    int64_t maxUs = 0;
    std::optional<double> cpk;  // none when the latencies do not spread
    std::vector<std::pair<int64_t, std::size_t>> bins;  // (bin, replies), in order
};

struct RunSummary {
    std::string runId;
    std::optional<std::string> unit, station, operatorName, firmware;
    Phase phase = Phase::kProd;
    RunOutcome outcome = RunOutcome::kError;
    int64_t startedMs = 0;
    int64_t endedMs = 0;
    std::optional<int> attempt;
};

struct FailedStep {
    int number = 0;
    std::string step;
    std::string reason;
};

struct HistoryEntry {
    RunSummary run;
    std::vector<FailedStep> failed;
};

struct Report {
    std::string source;  // the database, as messages name it
    ReportFilter filter;
    int64_t generatedMs = 0;
    YieldFigures overall;
    std::size_t runsByPhase[4] = {};  // indexed by Phase
    std::size_t runsWithoutUnit = 0;
    std::vector<GroupFigures> byDay, byStation, byOperator, byFirmware;
    std::vector<ReasonCount> reasons;
    std::vector<StepCount> steps;
    std::size_t retestedUnits = 0;
    std::vector<std::pair<std::size_t, std::size_t>> runsPerUnit;  // (verdict runs, units), in order
    std::vector<LatencyFigures> latencies;
    std::vector<RunSummary> alarms;    // the newest first
    std::vector<HistoryEntry> history; // with filter.unit: that unit's runs, oldest first
};

bool buildReport(Database& db, const ReportFilter& filter, Report* report, std::string* error);

// The report as JSON: runs, units, first_pass_yield, final_yield
// (fractions 0-1, null without units), by_day, by_station, by_operator,
// by_firmware, reasons, steps, retests, latency, alarms, history.
std::string reportJson(const Report& report);

// The report as one HTML page that needs no network: its plots are SVG
// drawn here, every name from the records escaped.
std::string reportHtml(const Report& report);

}  // namespace records

#endif
