// The report's plots, drawn as SVG by this program: the page needs no
// script, no font and no network to show them.  Every label is escaped.
#ifndef ZADEVAZAD_TOOLS_RECORDS_SVG_PLOT_H
#define ZADEVAZAD_TOOLS_RECORDS_SVG_PLOT_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace records {

// Text from the records made safe in HTML and SVG, as text and in an
// attribute: control bytes made visible (sim/display/visible_text.h), and
// &, <, >, " and ' as entities.
std::string escapeHtml(std::string_view text);

struct ParetoBar {
    std::string label;
    std::size_t count = 0;
};

// Horizontal bars, the largest first, each with its count and the share of
// all bars up to it; at most `most` bars, the rest said below.
std::string paretoChart(const std::vector<ParetoBar>& bars, std::size_t most, const char* what);

struct DayYield {
    std::string day;  // "2027-01-03"
    std::optional<double> firstPass, final;  // 0-1
};

// First-pass and final yield per day, two lines over 0-100 %.
std::string yieldChart(const std::vector<DayYield>& days);

// How the replies' latencies (µs) spread: `bins` are (lower edge, replies)
// of width `binUs`, gathered into at most a few dozen columns; the limit is
// marked where it falls within the range, else named.
std::string latencyHistogram(const std::vector<std::pair<int64_t, std::size_t>>& bins, int64_t binUs,
                             int64_t limitUs);

// Figures for people: "97.3 %", "4.21 ms"; "-" for none.
std::string percent(const std::optional<double>& share);
std::string milliseconds(double us);

}  // namespace records

#endif
