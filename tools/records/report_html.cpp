// The report as one HTML page for a line manager: the station alarms
// first, then yield overall, per day (plotted), per station, operator and
// firmware, the Pareto lists, retests, reply latencies and, for one unit,
// its history.  Self-contained: styles inline, plots SVG, no script.
#include "tools/records/report.h"

#include "tools/records/schema.h"
#include "tools/records/svg_plot.h"

namespace records {
namespace {

// Limits the bars of both Pareto charts; the table of reasons is not cut.
constexpr std::size_t kParetoBars = 15;
// Limits the rows of the table of failing steps; the page says how many were left out.
constexpr std::size_t kStepRows = 100;

constexpr const char* kStyle = R"css(
body { font-family: sans-serif; margin: 24px; color: #222; max-width: 1000px; }
h1 { margin-bottom: 4px; }
.scope { color: #555; margin-top: 0; }
table { border-collapse: collapse; margin: 8px 0 20px; }
th, td { border: 1px solid #ccc; padding: 3px 8px; text-align: left; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
.alarms { border: 3px solid #c62828; background: #fdecea; padding: 8px 16px; margin: 16px 0; }
.alarms h2 { color: #c62828; margin-top: 4px; }
.cards { display: flex; gap: 16px; flex-wrap: wrap; margin: 16px 0; }
.card { border: 1px solid #ccc; border-radius: 6px; padding: 8px 16px; min-width: 120px; }
.card .v { font-size: 24px; font-weight: bold; }
.none { color: #777; }
svg.plot { display: block; margin: 8px 0; }
)css";

// Puts the text in as it stands, markup included, so anything from the records must go through
// escapeHtml before it comes here.
std::string cell(const std::string& escaped, bool numeric = false) {
    return numeric ? "<td class=\"n\">" + escaped + "</td>" : "<td>" + escaped + "</td>";
}

// Returns finished HTML, ready for cell. Only a missing name becomes the grey "(none)"; a name
// that is present but empty gives an empty cell.
std::string named(const std::optional<std::string>& name) {
    return name ? escapeHtml(*name) : "<span class=\"none\">(none)</span>";
}

std::string count(std::size_t n) { return std::to_string(n); }

// Four cells in the order of groupTable's last four headings; a change to one needs the same
// change in the other.
std::string figureCells(const YieldFigures& f) {
    return cell(count(f.runs), true) + cell(count(f.units), true) + cell(percent(f.firstPassYield()), true) +
           cell(percent(f.finalYield()), true);
}

// The heading is not escaped, so it has to be a fixed text such as "station". An empty list still
// gives a table with its header row.
std::string groupTable(const std::vector<GroupFigures>& groups, const char* what) {
    std::string html = "<table><tr><th>" + std::string(what) +
                       "</th><th>runs</th><th>units</th><th>first-pass yield</th><th>final yield</th></tr>";
    for (const GroupFigures& g : groups) html += "<tr>" + cell(named(g.key)) + figureCells(g.figures) + "</tr>";
    return html + "</table>";
}

// Nine cells that must match kRunHeader and also the longer header written out in history. The
// names, the run id and the time are escaped here, so callers add the result to a row directly.
std::string runCells(const RunSummary& r) {
    return cell(escapeHtml(momentOf(r.startedMs))) + cell(named(r.unit)) + cell(named(r.station)) +
           cell(named(r.operatorName)) + cell(phaseWord(r.phase)) + cell(outcomeWord(r.outcome)) +
           cell(r.attempt ? std::to_string(*r.attempt) : "-", true) + cell(named(r.firmware)) +
           cell("<code>" + escapeHtml(r.runId) + "</code>");
}

// Heads the table of alarms. The history has one column more and therefore its own copy of these
// headings.
constexpr const char* kRunHeader =
    "<tr><th>started (UTC)</th><th>unit</th><th>station</th><th>operator</th><th>phase</th><th>outcome</th>"
    "<th>attempt</th><th>firmware</th><th>run</th></tr>";

// Without alarms nothing is written, not even a heading, so that the red box on the page means
// there is something to check.
void alarms(const Report& r, std::string& html) {
    if (r.alarms.empty()) return;
    html += "<section class=\"alarms\" id=\"alarms\"><h2>Station alarms: " + count(r.alarms.size()) +
            "</h2><p>A golden unit failed or a known-bad unit passed: the station itself is in doubt "
            "until it is checked.</p><table>" + kRunHeader;
    for (const RunSummary& a : r.alarms) html += "<tr>" + runCells(a) + "</tr>";
    html += "</table></section>";
}

// The cards show the overall figures of all runs in the filter. Both values and labels go in
// unescaped, which holds as long as they are numbers and fixed texts.
void summary(const Report& r, std::string& html) {
    auto card = [&](const char* name, const std::string& value) {
        html += "<div class=\"card\"><div>" + std::string(name) + "</div><div class=\"v\">" + value + "</div></div>";
    };
    html += "<div class=\"cards\">";
    card("runs", count(r.overall.runs));
    card("units", count(r.overall.units));
    card("first-pass yield", percent(r.overall.firstPassYield()));
    card("final yield", percent(r.overall.finalYield()));
    card("retested units", count(r.retestedUnits));
    html += "</div><p>Runs by phase: ";
    // The phases are listed by hand, and the comma is left out after the last of them, kKnownBad.
    // A phase added to the enum has to be added here as well to be shown.
    for (Phase p : {Phase::kProd, Phase::kEngr, Phase::kGolden, Phase::kKnownBad})
        html += std::string(phaseWord(p)) + " " + count(r.runsByPhase[std::size_t(p)]) + (p == Phase::kKnownBad ? "" : ", ");
    html += ". Only production runs that passed or failed count in yield";
    if (r.runsWithoutUnit) html += "; " + count(r.runsWithoutUnit) + " runs named no unit and count in none";
    html += ".</p>";
}

void perDay(const Report& r, std::string& html) {
    html += "<h2 id=\"days\">Yield per day</h2>";
    if (r.byDay.empty()) {
        html += "<p class=\"none\">No runs.</p>";
        return;
    }
    // One entry per day that had runs, in the order of the table. A day with runs but no verdict
    // on a unit passes on an empty yield, not a zero.
    std::vector<DayYield> days;
    for (const GroupFigures& g : r.byDay)
        days.push_back({g.key.value_or(""), g.figures.firstPassYield(), g.figures.finalYield()});
    html += yieldChart(days) + groupTable(r.byDay, "day (UTC)");
}

void paretos(const Report& r, std::string& html) {
    html += "<h2 id=\"reasons\">Failure reasons</h2>";
    if (r.reasons.empty()) {
        html += "<p class=\"none\">No production run failed.</p>";
    } else {
        std::vector<ParetoBar> bars;
        // The bars get the plain reason, while the table cells below get the escaped one. An empty
        // reason needs a label in both, or its bar and row would have no name.
        for (const ReasonCount& c : r.reasons) bars.push_back({c.reason.empty() ? "(none given)" : c.reason, c.runs});
        html += paretoChart(bars, kParetoBars, "reasons");
        html += "<table><tr><th>reason</th><th>failing runs</th><th>failed steps</th></tr>";
        for (const ReasonCount& c : r.reasons)
            html += "<tr>" + cell(c.reason.empty() ? "<span class=\"none\">(none given)</span>" : escapeHtml(c.reason)) +
                    cell(count(c.runs), true) + cell(count(c.steps), true) + "</tr>";
        html += "</table>";
    }
    html += "<h2 id=\"steps\">Failing steps</h2>";
    if (r.steps.empty()) {
        html += "<p class=\"none\">No step failed in production.</p>";
        return;
    }
    // Every step is handed over, already sorted with the largest first, and the chart is told how
    // many bars to draw.
    std::vector<ParetoBar> bars;
    for (const StepCount& s : r.steps) bars.push_back({s.step, s.runs});
    html += paretoChart(bars, kParetoBars, "steps");
    html += "<table><tr><th>step</th><th>failing runs</th></tr>";
    // Since the steps are sorted by failing runs, the rows cut off are the rarest. With 130 steps
    // the table shows 100 and the line below it reports 30 more.
    for (std::size_t i = 0; i < r.steps.size() && i < kStepRows; ++i)
        html += "<tr>" + cell("<code>" + escapeHtml(r.steps[i].step) + "</code>") + cell(count(r.steps[i].runs), true) +
                "</tr>";
    html += "</table>";
    if (r.steps.size() > kStepRows)
        html += "<p>" + count(r.steps.size() - kStepRows) + " more failing steps are in the JSON report.</p>";
}

// Shows the whole distribution, units tested just once included, so the units column adds up to
// all units with a production verdict.
void retests(const Report& r, std::string& html) {
    html += "<h2 id=\"retests\">Retests</h2>";
    if (r.runsPerUnit.empty()) {
        html += "<p class=\"none\">No unit has a production verdict.</p>";
        return;
    }
    html += "<table><tr><th>production runs per unit</th><th>units</th></tr>";
    for (const auto& [runs, units] : r.runsPerUnit)
        html += "<tr>" + cell(count(runs), true) + cell(count(units), true) + "</tr>";
    html += "</table>";
}

void latencies(const Report& r, std::string& html) {
    html += "<h2 id=\"latency\">Reply latency</h2>";
    if (r.latencies.empty()) {
        html += "<p class=\"none\">No replies in production runs.</p>";
        return;
    }
    html += "<p>From a query's last byte on the line to its reply's last byte. Cpk = (limit &minus; mean) / 3&sigma;; "
            "the 95th percentile is the longest latency of the " + milliseconds(double(kLatencyBinUs)) +
            " bin that holds it.</p>";
    html += "<table><tr><th>query</th><th>limit</th><th>replies</th><th>mean</th><th>&sigma;</th><th>p95</th>"
            "<th>longest</th><th>Cpk</th></tr>";
    for (const LatencyFigures& l : r.latencies) {
        // The dash stays when there is no Cpk, that is when the deviation is below one microsecond
        // and the quotient would say nothing.
        char cpk[32] = "-";
        if (l.cpk) std::snprintf(cpk, sizeof cpk, "%.2f", *l.cpk);
        html += "<tr>" + cell("<code>" + escapeHtml(l.query) + "</code>") + cell(milliseconds(double(l.limitUs)), true) +
                cell(count(l.replies), true) + cell(milliseconds(l.meanUs), true) + cell(milliseconds(l.sigmaUs), true) +
                cell(milliseconds(double(l.p95Us)), true) + cell(milliseconds(double(l.maxUs)), true) +
                cell(cpk, true) + "</tr>";
    }
    html += "</table>";
    // A query measured against two limits has two entries, so the limit stands in the heading to
    // tell its histograms apart. The bin width is the same constant that the text above the table
    // quotes.
    for (const LatencyFigures& l : r.latencies)
        html += "<h3>" + escapeHtml(l.query) + " (limit " + milliseconds(double(l.limitUs)) + ")</h3>" +
                latencyHistogram(l.bins, kLatencyBinUs, l.limitUs);
}

// Tells two cases apart: without a unit in the filter the section is missing, while a unit without
// runs gets a heading and a note.
void history(const Report& r, std::string& html) {
    if (!r.filter.unit) return;
    html += "<h2 id=\"history\">History of unit " + escapeHtml(*r.filter.unit) + "</h2>";
    if (r.history.empty()) {
        html += "<p class=\"none\">No runs of this unit.</p>";
        return;
    }
    html += "<table><tr><th>started (UTC)</th><th>unit</th><th>station</th><th>operator</th><th>phase</th>"
            "<th>outcome</th><th>attempt</th><th>firmware</th><th>run</th><th>failed steps</th></tr>";
    for (const HistoryEntry& h : r.history) {
        std::string failed;
        // Joins the failed steps in one cell, a line break before each but the first, as in "3
        // <code>boot</code> (late)". The brackets are dropped for a step without a reason, and a
        // run without failed steps leaves the cell empty.
        for (const FailedStep& f : h.failed)
            failed += (failed.empty() ? "" : "<br>") + std::to_string(f.number) + " <code>" + escapeHtml(f.step) +
                      "</code>" + (f.reason.empty() ? "" : " (" + escapeHtml(f.reason) + ")");
        html += "<tr>" + runCells(h.run) + cell(failed) + "</tr>";
    }
    html += "</table>";
}

}  // namespace

// Each section appends to the same string, so the order of the calls is the order on the page.
std::string reportHtml(const Report& r) {
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Records: " +
                       escapeHtml(r.source) + "</title><style>" + kStyle + "</style></head><body>";
    html += "<h1>Records</h1><p class=\"scope\">" + escapeHtml(r.source);
    // sinceMs decides whether a start applies, but the text shown is the one given by the caller,
    // so both fields have to be set together.
    if (r.filter.sinceMs) html += ", since " + escapeHtml(r.filter.since);
    if (r.filter.station) html += ", station " + escapeHtml(*r.filter.station);
    if (r.filter.unit) html += ", unit " + escapeHtml(*r.filter.unit);
    html += "; made " + escapeHtml(momentOf(r.generatedMs)) + "</p>";
    alarms(r, html);
    summary(r, html);
    perDay(r, html);
    html += "<h2 id=\"stations\">Per station</h2>" + groupTable(r.byStation, "station");
    html += "<h2 id=\"operators\">Per operator</h2>" + groupTable(r.byOperator, "operator");
    html += "<h2 id=\"firmware\">Per firmware</h2>" + groupTable(r.byFirmware, "firmware");
    paretos(r, html);
    retests(r, html);
    latencies(r, html);
    history(r, html);
    return html + "</body></html>\n";
}

}  // namespace records
