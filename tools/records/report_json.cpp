// The report as JSON, through nlohmann-json: its keys in the order written
// here, text from the records as it is (valid UTF-8, escaped by the
// library), a yield without units as null.
#include "tools/records/report.h"

#include <nlohmann/json.hpp>

namespace records {
namespace {

using Json = nlohmann::ordered_json;

// A missing value becomes null instead of leaving out the key, so readers find the same keys in
// every report. Both branches are wrapped in Json because the two sides of ?: need one type.
Json optionalNumber(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }
Json optionalText(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
// Latencies are kept in microseconds and written in milliseconds: 1500 becomes 1.5.
double ms(double us) { return us / 1000.0; }

// Used for the overall figures and for every group, so the same four keys appear at both levels.
Json figures(const YieldFigures& f) {
    Json j;
    j["runs"] = f.runs;
    j["units"] = f.units;
    j["first_pass_yield"] = optionalNumber(f.firstPassYield());
    j["final_yield"] = optionalNumber(f.finalYield());
    return j;
}

// The key is set before the figures are merged in, which makes it the first in each object. Runs
// that named no station, operator or firmware form a group whose key is null.
Json groups(const std::vector<GroupFigures>& list, const char* keyName) {
    Json out = Json::array();
    for (const GroupFigures& g : list) {
        Json j;
        j[keyName] = optionalText(g.key);
        j.update(figures(g.figures));
        out.push_back(std::move(j));
    }
    return out;
}

// Shared by the alarms and the history, which adds the failed steps to it.
Json runJson(const RunSummary& r) {
    Json j;
    j["run_id"] = r.runId;
    j["unit"] = optionalText(r.unit);
    j["station"] = optionalText(r.station);
    j["operator"] = optionalText(r.operatorName);
    j["phase"] = phaseWord(r.phase);
    j["outcome"] = outcomeWord(r.outcome);
    j["started"] = momentOf(r.startedMs);
    j["ended"] = momentOf(r.endedMs);
    j["attempt"] = r.attempt ? Json(*r.attempt) : Json(nullptr);
    j["firmware"] = optionalText(r.firmware);
    return j;
}

}  // namespace

std::string reportJson(const Report& report) {
    Json j;
    j["generated"] = momentOf(report.generatedMs);
    j["source"] = report.source;
    // The start is written as the caller gave it, and only if sinceMs says that it applies; a
    // filter that was not set shows as null.
    j["filter"] = {{"since", report.filter.sinceMs ? Json(report.filter.since) : Json(nullptr)},
                   {"station", optionalText(report.filter.station)},
                   {"unit", optionalText(report.filter.unit)}};
    // Merges the overall figures into the top level, so "runs" and the yields stand beside
    // "source" and not in an object of their own.
    j.update(figures(report.overall));
    j["runs_by_phase"] = Json::object();
    for (Phase p : {Phase::kProd, Phase::kEngr, Phase::kGolden, Phase::kKnownBad})
        j["runs_by_phase"][phaseWord(p)] = report.runsByPhase[std::size_t(p)];
    j["runs_without_unit"] = report.runsWithoutUnit;
    // Starts as an array on purpose: a new value is null, and without alarms it would be written
    // as null instead of []. The other lists filled by push_back do the same.
    j["alarms"] = Json::array();
    for (const RunSummary& r : report.alarms) j["alarms"].push_back(runJson(r));
    j["by_day"] = groups(report.byDay, "day");
    j["by_station"] = groups(report.byStation, "station");
    j["by_operator"] = groups(report.byOperator, "operator");
    j["by_firmware"] = groups(report.byFirmware, "firmware");
    j["reasons"] = Json::array();
    // A failed step without a reason is stored as an empty text and written as null, here and in
    // the history.
    for (const ReasonCount& r : report.reasons)
        j["reasons"].push_back({{"reason", r.reason.empty() ? Json(nullptr) : Json(r.reason)},
                                {"runs", r.runs},
                                {"steps", r.steps}});
    j["steps"] = Json::array();
    for (const StepCount& s : report.steps) j["steps"].push_back({{"step", s.step}, {"runs", s.runs}});
    Json perUnit = Json::array();
    for (const auto& [runs, units] : report.runsPerUnit) perUnit.push_back({{"runs", runs}, {"units", units}});
    j["retests"] = {{"retested_units", report.retestedUnits}, {"runs_per_unit", perUnit}};
    j["latency"] = Json::array();
    // The bins behind the histograms are not written; the percentile is the only figure taken from
    // them.
    for (const LatencyFigures& l : report.latencies)
        j["latency"].push_back({{"query", l.query},
                                {"limit_ms", ms(double(l.limitUs))},
                                {"replies", l.replies},
                                {"mean_ms", ms(l.meanUs)},
                                {"sigma_ms", ms(l.sigmaUs)},
                                {"p95_ms", ms(double(l.p95Us))},
                                {"max_ms", ms(double(l.maxUs))},
                                {"cpk", optionalNumber(l.cpk)}});
    // The key exists only when the filter names a unit, so a missing "history" means it was not
    // asked for, and an empty one that the unit has no runs.
    if (report.filter.unit) {
        j["history"] = Json::array();
        for (const HistoryEntry& h : report.history) {
            Json entry = runJson(h.run);
            entry["failed_steps"] = Json::array();
            for (const FailedStep& f : h.failed)
                entry["failed_steps"].push_back({{"number", f.number},
                                                 {"step", f.step},
                                                 {"reason", f.reason.empty() ? Json(nullptr) : Json(f.reason)}});
            j["history"].push_back(std::move(entry));
        }
    }
    // Text that is no UTF-8 (an old database's) is replaced, never a throw.
    return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace records
