/*
 * Reads the matching runs into memory, sorts them by time and derives yields, alarms and retest
 * counts from that one list, while failure counts and latency sums are grouped by the database and
 * finished here. Every statement takes its conditions from filterOf, so each section covers the
 * same selection of runs. The sort must come before the grouping, the alarms and the history,
 * which rely on time order. A failed read ends buildReport with false and leaves the report partly
 * filled. The date helpers convert between UTC dates and milliseconds since 1970.
 */
#include "tools/records/report.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <tuple>
#include <unordered_map>

namespace records {
namespace {

constexpr int64_t kDayMs = 86'400'000;
constexpr double kPercentile = 0.95;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, which puts the leap day at its end and lets one formula give
    // the month offsets. For 2027-01-03, y becomes 2026.
    y -= m <= 2;
    // Integer division rounds toward zero; taking off 399 first makes it round down for negative
    // years, so that yoe stays within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = unsigned(y - era * 400);
    // Days since 1 March. January counts as month 10, so 3 January gives (153 * 10 + 2) / 5 + 3 -
    // 1 = 308. Adding -3 to the unsigned month wraps round to m - 3.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years hold 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 2027-01-03: 5 * 146097 + 9804 - 719468 = 20821.
    return era * 146097 + int64_t(doe) - 719468;
}

std::tm civilOf(int64_t ms) {
    // Rounds down before 1970 too: -1 ms becomes second -1 (23:59:59 of the day before), where
    // plain division would give 0 and the wrong day.
    const int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    const std::time_t t = std::time_t(seconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    return tm;
}

// The statement's filter on the runs table `r`, its values numbered from $first.
struct Filter {
    std::string sql;
    std::vector<SqlValue> params;
};

// Each condition starts with AND, so the statement must already have a WHERE clause. The values
// travel as parameters and never become part of the SQL text. With a start and a unit set the
// result is " AND r.started >= $1 AND r.unit = $2".
Filter filterOf(const ReportFilter& f, std::size_t first = 1) {
    Filter out;
    auto add = [&](const char* condition, SqlValue value) {
        // The number is taken before the value is stored, so the first one gets $first itself.
        out.sql += std::string(" AND ") + condition + " $" + std::to_string(first + out.params.size());
        out.params.push_back(std::move(value));
    };
    if (f.sinceMs) add("r.started >=", *f.sinceMs);
    if (f.station) add("r.station =", *f.station);
    if (f.unit) add("r.unit =", *f.unit);
    return out;
}

std::optional<std::string> optionalText(const SqlRow& row, int column) {
    if (row.isNull(column)) return std::nullopt;
    return std::string(row.text(column));
}

// Yield, retest counts and the lookups of *r.unit depend on this test: it guarantees that the unit
// is present.
bool isVerdictRun(const RunSummary& r) {
    return r.phase == Phase::kProd && r.unit && (r.outcome == RunOutcome::kPass || r.outcome == RunOutcome::kFail);
}

// Within each group, each unit's first and last verdict run (the runs are
// in time order).
template <class KeyOf>
std::vector<GroupFigures> groupFigures(const std::vector<RunSummary>& runs, KeyOf keyOf) {
    // Both flags say whether that run passed. A unit that fails and then passes ends as {false,
    // true}: not good at first pass, but finally good.
    struct UnitEnds {
        bool first = false, last = false;
    };
    struct Group {
        std::size_t runs = 0;
        std::unordered_map<std::string, UnitEnds> units;
    };
    std::map<std::optional<std::string>, Group> groups;
    for (const RunSummary& r : runs) {
        // The group is created and the run counted before the verdict test, so a group with
        // nothing but engineering runs still appears, with no units and no yield.
        Group& g = groups[keyOf(r)];
        ++g.runs;
        if (!isVerdictRun(r)) continue;
        const bool passed = r.outcome == RunOutcome::kPass;
        // The first verdict run sets both ends; later ones find the unit present and move only the
        // last. This is right only while the runs arrive in time order.
        const auto [at, fresh] = g.units.try_emplace(*r.unit, UnitEnds{passed, passed});
        if (!fresh) at->second.last = passed;
    }
    std::vector<GroupFigures> out;
    out.reserve(groups.size());
    for (const auto& [key, g] : groups) {
        GroupFigures f{key, {}};
        f.figures.runs = g.runs;
        f.figures.units = g.units.size();
        for (const auto& [unit, ends] : g.units) {
            f.figures.firstPassGood += ends.first;
            f.figures.finalGood += ends.last;
        }
        out.push_back(std::move(f));
    }
    // Named groups in order, the unnamed one (std::nullopt sorts first) last.
    if (!out.empty() && !out.front().key) std::rotate(out.begin(), out.begin() + 1, out.end());
    return out;
}

// Appends the runs in whatever order the database returns them; buildReport sorts them. WHERE 1 =
// 1 is there for the filter's AND conditions to follow.
bool readRuns(Database& db, const ReportFilter& filter, std::vector<RunSummary>* runs, std::string* error) {
    const Filter f = filterOf(filter);
    return db.query("SELECT r.run_id, r.unit, r.station, r.operator, r.firmware, r.phase, r.outcome, r.started, "
                    "r.ended, r.attempt FROM runs r WHERE 1 = 1" + f.sql,
                    f.params,
                    [&](const SqlRow& row) {
                        RunSummary s;
                        s.runId = row.text(0);
                        s.unit = optionalText(row, 1);
                        s.station = optionalText(row, 2);
                        s.operatorName = optionalText(row, 3);
                        s.firmware = optionalText(row, 4);
                        // An unknown phase word is read as engineering and an unknown outcome as
                        // an error, so such a run still counts as a run but never enters the
                        // yield.
                        s.phase = phaseNamed(row.text(5)).value_or(Phase::kEngr);
                        s.outcome = runOutcomeNamed(row.text(6)).value_or(RunOutcome::kError);
                        s.startedMs = row.integer(7);
                        s.endedMs = row.integer(8);
                        if (!row.isNull(9)) s.attempt = int(row.integer(9));
                        runs->push_back(std::move(s));
                    },
                    error);
}

// Both lists share one FROM and WHERE text, so they describe the same failed steps. Runs that name
// no unit are included here, although yield leaves them out.
bool readParetos(Database& db, const ReportFilter& filter, Report* report, std::string* error) {
    const Filter f = filterOf(filter);
    const std::string failing = " FROM steps s JOIN runs r ON r.run_id = s.run_id WHERE s.outcome = 'fail' AND "
                                "r.phase = 'prod' AND r.outcome = 'fail'" + f.sql;
    // A run with three steps failed as "late" adds 1 to that reason's runs and 3 to its steps. A
    // run with two different reasons counts under both, so the runs of the list can add up to more
    // than the failing runs.
    if (!db.query("SELECT s.reason, COUNT(DISTINCT s.run_id), COUNT(*)" + failing + " GROUP BY s.reason", f.params,
                  [&](const SqlRow& row) {
                      report->reasons.push_back({std::string(row.text(0)), std::size_t(row.integer(1)),
                                                 std::size_t(row.integer(2))});
                  },
                  error))
        return false;
    if (!db.query("SELECT s.step_id, COUNT(DISTINCT s.run_id)" + failing + " GROUP BY s.step_id", f.params,
                  [&](const SqlRow& row) {
                      report->steps.push_back({std::string(row.text(0)), std::size_t(row.integer(1))});
                  },
                  error))
        return false;
    // Swapping a and b in the first two places sorts the counts downwards, while the reason stays
    // upwards. As each reason occurs once, the order is the same on every database.
    std::sort(report->reasons.begin(), report->reasons.end(), [](const ReasonCount& a, const ReasonCount& b) {
        return std::tie(b.runs, b.steps, a.reason) < std::tie(a.runs, a.steps, b.reason);
    });
    std::sort(report->steps.begin(), report->steps.end(), [](const StepCount& a, const StepCount& b) {
        return std::tie(b.runs, a.step) < std::tie(a.runs, b.step);
    });
    return true;
}

// The stored sums add up across runs, so mean and deviation come out exactly as over all the
// replies without reading any single one. Only the percentile needs the bins.
bool readLatencies(Database& db, const ReportFilter& filter, Report* report, std::string* error) {
    const Filter f = filterOf(filter);
    struct Sums {
        double replies = 0, sum = 0, squares = 0;
        int64_t max = 0;
        std::vector<std::tuple<int64_t, std::size_t, int64_t>> bins;  // bin, replies, longest
    };
    // The limit is part of the key because the Cpk is measured against it: a query whose limit was
    // changed gets one entry per limit.
    std::map<std::pair<std::string, int64_t>, Sums> byQuery;
    if (!db.query("SELECT l.query, l.limit_us, l.bin, SUM(l.replies), SUM(l.sum_us), SUM(l.sum_sq), MAX(l.max_us) "
                  "FROM latencies l JOIN runs r ON r.run_id = l.run_id WHERE r.phase = 'prod'" + f.sql +
                  " GROUP BY l.query, l.limit_us, l.bin",
                  f.params,
                  [&](const SqlRow& row) {
                      Sums& s = byQuery[{std::string(row.text(0)), row.integer(1)}];
                      const auto replies = std::size_t(row.integer(3));
                      s.replies += double(replies);
                      s.sum += row.real(4);
                      s.squares += row.real(5);
                      s.max = std::max(s.max, row.integer(6));
                      s.bins.emplace_back(row.integer(2), replies, row.integer(6));
                  },
                  error))
        return false;
    for (auto& [key, s] : byQuery) {
        if (s.replies <= 0) continue;
        LatencyFigures l;
        l.query = key.first;
        l.limitUs = key.second;
        l.replies = std::size_t(s.replies);
        l.meanUs = s.sum / s.replies;
        // Mean of the squares less the square of the mean. Rounding can push it just below zero
        // when all latencies are alike, and the square root would then be no number.
        const double variance = std::max(0.0, s.squares / s.replies - l.meanUs * l.meanUs);
        // Scales to the sample deviation, n - 1 in the divisor; a single reply has none. Replies
        // of 1000 and 3000 us give a variance of 1000000, doubled to 2000000, and a sigma of about
        // 1414 us.
        l.sigmaUs = l.replies > 1 ? std::sqrt(variance * s.replies / (s.replies - 1)) : 0.0;
        l.maxUs = s.max;
        // The rows came grouped but in no promised order, and the running count below needs the
        // bins ascending.
        std::sort(s.bins.begin(), s.bins.end());
        // The longest latency of the bin that holds the 95th percentile: at
        // or above the percentile, by less than a bin.
        const auto rank = std::size_t(std::ceil(kPercentile * s.replies));
        std::size_t seen = 0;
        // With 30 replies in bins of 20, 9 and 1 the rank is 29 (28.5 rounded up), which the count
        // reaches in the second bin.
        for (const auto& [bin, replies, longest] : s.bins) {
            seen += replies;
            l.bins.emplace_back(bin, replies);
            if (seen >= rank && l.p95Us == 0) l.p95Us = longest;
        }
        // A spread below a microsecond is the arithmetic's, not the line's.
        if (l.sigmaUs >= 1.0) l.cpk = (double(l.limitUs) - l.meanUs) / (3 * l.sigmaUs);
        report->latencies.push_back(std::move(l));
    }
    return true;
}

// Expects the runs sorted already, since the history keeps their order. Failed steps are fetched
// for every phase and outcome, not just for failing production runs.
bool readHistory(Database& db, const ReportFilter& filter, const std::vector<RunSummary>& runs, Report* report,
                 std::string* error) {
    std::unordered_map<std::string, std::size_t> at;
    for (const RunSummary& r : runs) {
        // Remembers the position in the history rather than a pointer, which would dangle when the
        // vector grows.
        at.emplace(r.runId, report->history.size());
        report->history.push_back({r, {}});
    }
    const Filter f = filterOf(filter);
    return db.query("SELECT s.run_id, s.number, s.step_id, s.reason FROM steps s JOIN runs r ON r.run_id = s.run_id "
                    "WHERE s.outcome = 'fail'" + f.sql + " ORDER BY s.run_id, s.number",
                    f.params,
                    [&](const SqlRow& row) {
                        const auto found = at.find(std::string(row.text(0)));
                        // A step of a run that readRuns did not return, such as one stored between
                        // the two statements, is left out.
                        if (found == at.end()) return;
                        report->history[found->second].failed.push_back(
                            {int(row.integer(1)), std::string(row.text(2)), std::string(row.text(3))});
                    },
                    error);
}

}  // namespace

std::optional<int64_t> dayStartMs(std::string_view date) {
    unsigned y = 0, m = 0, d = 0;
    // The length is tested first, so the fixed positions read below all exist.
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (date[i] < '0' || date[i] > '9') return std::nullopt;
    auto digits = [&](std::size_t from, std::size_t n) {
        unsigned v = 0;
        for (std::size_t i = from; i < from + n; ++i) v = v * 10 + unsigned(date[i] - '0');
        return v;
    };
    y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
    if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    const int64_t days = daysFromCivil(y, m, d);
    // 31 February comes back as 3 March.
    if (dayOf(days * kDayMs) != date) return std::nullopt;
    return days * kDayMs;
}

// The fixed width makes text order equal time order for four-digit years, which is what puts byDay
// in order of date.
std::string dayOf(int64_t ms) {
    const std::tm tm = civilOf(ms);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return text;
}

std::string momentOf(int64_t ms) {
    const std::tm tm = civilOf(ms);
    // The remainder of a negative number is negative in C++. For -1 ms this gives 999, which fits
    // the second that civilOf rounded down to: 23:59:59.999.
    const int64_t fraction = ((ms % 1000) + 1000) % 1000;
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(fraction));
    return text;
}

std::optional<double> YieldFigures::firstPassYield() const {
    if (units == 0) return std::nullopt;
    return double(firstPassGood) / double(units);
}

std::optional<double> YieldFigures::finalYield() const {
    if (units == 0) return std::nullopt;
    return double(finalGood) / double(units);
}

bool buildReport(Database& db, const ReportFilter& filter, Report* report, std::string* error) {
    *report = Report{};
    report->source = db.name();
    report->filter = filter;
    report->generatedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    std::vector<RunSummary> runs;
    if (!readRuns(db, filter, &runs, error)) return false;
    // Start time decides; end time and run id only settle ties, so that equal starts give the same
    // first and last run every time.
    std::sort(runs.begin(), runs.end(), [](const RunSummary& a, const RunSummary& b) {
        return std::tie(a.startedMs, a.endedMs, a.runId) < std::tie(b.startedMs, b.endedMs, b.runId);
    });

    // One constant key puts all runs in a single group. Without runs there is no group, and the
    // overall figures stay zero.
    const auto everything = groupFigures(runs, [](const RunSummary&) { return std::optional<std::string>("all"); });
    if (!everything.empty()) report->overall = everything.front().figures;
    report->byDay = groupFigures(runs, [](const RunSummary& r) { return std::optional<std::string>(dayOf(r.startedMs)); });
    report->byStation = groupFigures(runs, [](const RunSummary& r) { return r.station; });
    report->byOperator = groupFigures(runs, [](const RunSummary& r) { return r.operatorName; });
    report->byFirmware = groupFigures(runs, [](const RunSummary& r) { return r.firmware; });

    std::unordered_map<std::string, std::size_t> verdictRuns;
    for (const RunSummary& r : runs) {
        ++report->runsByPhase[std::size_t(r.phase)];
        if (!r.unit) ++report->runsWithoutUnit;
        if (isVerdictRun(r)) ++verdictRuns[*r.unit];
        if ((r.phase == Phase::kGolden && r.outcome == RunOutcome::kFail) ||
            (r.phase == Phase::kKnownBad && r.outcome == RunOutcome::kPass))
            report->alarms.push_back(r);
    }
    std::reverse(report->alarms.begin(), report->alarms.end());
    std::map<std::size_t, std::size_t> distribution;
    // Turns runs per unit into units per number of runs: units with 1, 1 and 3 verdict runs give
    // (1, 2) and (3, 1), and one retested unit.
    for (const auto& [unit, count] : verdictRuns) {
        ++distribution[count];
        if (count > 1) ++report->retestedUnits;
    }
    report->runsPerUnit.assign(distribution.begin(), distribution.end());

    if (!readParetos(db, filter, report, error) || !readLatencies(db, filter, report, error)) return false;
    if (filter.unit && !readHistory(db, filter, runs, report, error)) return false;
    return true;
}

}  // namespace records
