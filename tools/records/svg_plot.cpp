/*
 * Draws three charts as SVG text: failure counts as bars, yield per day as lines, and latencies as
 * a histogram. Each chart function works out its plot area from fixed margins, opens the element
 * with svgOpen(), appends shapes from the small helpers and closes it, so the result can be put
 * straight into an HTML page. The helpers insert bodies and titles as they are given, so text from
 * outside has to pass through escapeHtml() first, and just once. No state is kept between calls.
 */
#include "tools/records/svg_plot.h"

#include "base/visible_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace records {
namespace {

// The palette: first-pass yield and the bars in blue, final yield in green,
// the limit in red, grid in grey.
constexpr const char* kBlue = "#1565c0";
constexpr const char* kGreen = "#2e7d32";
constexpr const char* kRed = "#c62828";
constexpr const char* kGrid = "#d0d0d0";
constexpr const char* kInk = "#333333";

constexpr int kChartWidth = 760;
constexpr std::size_t kMostColumns = 40;

// One decimal is fine enough for pixel positions: 12.34 becomes "12.3".
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

std::string svgOpen(int width, int height, const std::string& label) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"plot\" width=\"" + std::to_string(width) +
           "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
           std::to_string(height) + "\" role=\"img\" aria-label=\"" + escapeHtml(label) + "\">";
}

// `y` is the baseline of the letters, not their top, which is why callers add an offset such as 15
// within a row.
std::string text(double x, double y, const std::string& body, const char* anchor = "start", int size = 12) {
    return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" font-size=\"" + std::to_string(size) +
           "\" text-anchor=\"" + anchor + "\" fill=\"" + kInk + "\">" + body + "</text>";
}

// SVG does not allow a negative width or height, so a bar that comes out below zero is drawn with
// size 0. The title is what a browser shows when the pointer rests on the bar.
std::string rect(double x, double y, double w, double h, const char* fill, const std::string& title) {
    return "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(std::max(w, 0.0)) +
           "\" height=\"" + number(std::max(h, 0.0)) + "\" fill=\"" + fill + "\"><title>" + title + "</title></rect>";
}

std::string line(double x1, double y1, double x2, double y2, const char* stroke, double width = 1) {
    return "<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) + "\" y2=\"" + number(y2) +
           "\" stroke=\"" + stroke + "\" stroke-width=\"" + number(width) + "\"/>";
}

// A label cut to about `most` characters (whole UTF-8 sequences), with an
// ellipsis: the whole of it stays in the bar's title.
std::string shortened(const std::string& label, std::size_t most) {
    if (label.size() <= most) return label;
    // The length is counted in bytes, so the cut may land inside a character. Bytes of the form
    // 10xxxxxx continue a character, and the cut moves back past them. With `most` 2, "aéb" would
    // be split inside the é, so the cut moves from 2 to 1 and leaves "a" and the ellipsis.
    std::size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80) --cut;
    return label.substr(0, cut) + "\u2026";
}

}  // namespace

std::string escapeHtml(std::string_view raw) {
    const std::string visible = sim::visibleText(raw);
    std::string out;
    out.reserve(visible.size());
    // Going through the input once means the ampersands added here are not escaped again. Calling
    // the function on its own result would do that, turning "&lt;" into "&amp;lt;".
    for (char c : visible) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// `share` is a fraction: 0.975 gives "97.5 %". No value gives "-", which keeps "nothing to
// measure" apart from a yield of 0.
std::string percent(const std::optional<double>& share) {
    if (!share) return "-";
    char t[32];
    std::snprintf(t, sizeof t, "%.1f %%", *share * 100.0);
    return t;
}

std::string milliseconds(double us) {
    char t[32];
    std::snprintf(t, sizeof t, "%.2f ms", us / 1000.0);
    return t;
}

// The bars are drawn in the order given, with no sorting here, so the caller has to pass the
// largest first for the cumulative share to read as a Pareto chart.
std::string paretoChart(const std::vector<ParetoBar>& bars, std::size_t most, const char* what) {
    const std::size_t shown = std::min(bars.size(), most);
    constexpr int kRow = 22, kTop = 8, kLabel = 250, kValues = 200;
    const int barArea = kChartWidth - kLabel - kValues;
    // One more row is added when some bars are left out. Five bars with `most` 3 need 16 + 3 * 22
    // + 22 = 104 pixels.
    const int height = kTop * 2 + int(shown) * kRow + (bars.size() > shown ? kRow : 0);
    // The total covers the hidden bars too, so the last cumulative share shown stays below 100 %
    // when hidden ones have counts. `largest` starts at 1 so that the widths never divide by zero.
    std::size_t total = 0, largest = 1;
    for (const ParetoBar& b : bars) {
        total += b.count;
        largest = std::max(largest, b.count);
    }
    std::string svg = svgOpen(kChartWidth, height, std::string("Pareto of ") + what);
    std::size_t cumulative = 0;
    for (std::size_t i = 0; i < shown; ++i) {
        const ParetoBar& b = bars[i];
        cumulative += b.count;
        const double y = kTop + double(i) * kRow;
        // The largest bar fills the 760 - 250 - 200 = 310 pixels and the others are in proportion.
        // Counts of 6, 3 and 1 give widths of 310, 155 and 51.7, with cumulative shares of 60, 90
        // and 100 %.
        const double w = double(barArea) * double(b.count) / double(largest);
        const std::string label = escapeHtml(b.label);
        // Shortened first and escaped afterwards; the other way round the cut could fall inside an
        // entity such as "&amp;".
        svg += text(kLabel - 8, y + 15, escapeHtml(shortened(b.label, 34)), "end");
        svg += rect(kLabel, y + 3, w, kRow - 6, kBlue, label + ": " + std::to_string(b.count));
        const double share = total ? double(cumulative) / double(total) : 0.0;
        svg += text(kLabel + w + 6, y + 15, std::to_string(b.count) + " (cumulative " + percent(share) + ")");
    }
    if (bars.size() > shown)
        svg += text(kLabel, kTop + double(shown) * kRow + 15,
                    std::to_string(bars.size() - shown) + " more " + what + " in the table below");
    return svg + "</svg>";
}

std::string yieldChart(const std::vector<DayYield>& days) {
    constexpr int kHeight = 260, kLeft = 56, kRight = 20, kTop = 16, kBottom = 44;
    const double plotW = kChartWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
    std::string svg = svgOpen(kChartWidth, kHeight, "Yield per day");
    for (int p = 0; p <= 100; p += 25) {
        // SVG's y grows downwards, so the share is subtracted from 1. The plot is 200 pixels high,
        // which puts 75 % at 16 + 200 * 0.25 = 66.
        const double y = kTop + plotH * (1 - p / 100.0);
        svg += line(kLeft, y, kLeft + plotW, y, kGrid);
        svg += text(kLeft - 6, y + 4, std::to_string(p) + " %", "end");
    }
    const std::size_t n = days.size();
    // Days are spaced by their place in the list, not by date, so a missing day leaves no gap. A
    // single day goes in the middle, which also avoids dividing by n - 1 = 0.
    auto xOf = [&](std::size_t i) { return kLeft + (n > 1 ? plotW * double(i) / double(n - 1) : plotW / 2); };
    auto yOf = [&](double share) { return kTop + plotH * (1 - share); };
    // Labels under the axis: the first and last day, and some between.
    const std::size_t every = std::max<std::size_t>(1, (n + 6) / 7);
    for (std::size_t i = 0; i < n; ++i) {
        // For 30 days `every` is 5, so days 0, 5, 10, 15, 20 and 25 get a label, and the last one,
        // 29, as well.
        if (i % every != 0 && i + 1 != n) continue;
        // The outer labels are anchored inwards so that they do not run past the ends of the plot.
        const char* anchor = n > 1 && i == 0 ? "start" : n > 1 && i + 1 == n ? "end" : "middle";
        svg += text(xOf(i), kHeight - kBottom + 18, escapeHtml(days[i].day), anchor, 11);
    }
    // Final yield under first-pass yield, wider: where the two are equal
    // both still show.
    struct Series {
        const char* name;
        const char* colour;
        std::optional<double> DayYield::*value;
        const char* width;
    };
    for (const Series& s : {Series{"final yield", kGreen, &DayYield::final, "5"},
                            Series{"first-pass yield", kBlue, &DayYield::firstPass, "2"}}) {
        std::string points;
        for (std::size_t i = 0; i < n; ++i) {
            const auto& v = days[i].*s.value;
            // A day without a value adds no point, so the line runs straight from the day before
            // it to the day after.
            if (!v) continue;
            points += number(xOf(i)) + "," + number(yOf(*v)) + " ";
        }
        if (!points.empty())
            svg += "<polyline fill=\"none\" stroke=\"" + std::string(s.colour) + "\" stroke-width=\"" + s.width +
                   "\" points=\"" + points + "\"/>";
        // The dots carry the exact figures as titles, and they are what shows a series with one
        // point, for which a polyline draws nothing.
        for (std::size_t i = 0; i < n; ++i) {
            const auto& v = days[i].*s.value;
            if (!v) continue;
            svg += "<circle cx=\"" + number(xOf(i)) + "\" cy=\"" + number(yOf(*v)) + "\" r=\"3.5\" fill=\"" +
                   s.colour + "\"><title>" + escapeHtml(days[i].day) + " " + s.name + ": " + percent(v) +
                   "</title></circle>";
        }
    }
    svg += rect(kLeft, kHeight - 16, 12, 10, kBlue, "first-pass yield") + text(kLeft + 18, kHeight - 7, "first-pass yield");
    svg += rect(kLeft + 150, kHeight - 16, 12, 10, kGreen, "final yield") + text(kLeft + 168, kHeight - 7, "final yield");
    return svg + "</svg>";
}

std::string latencyHistogram(const std::vector<std::pair<int64_t, std::size_t>>& bins, int64_t binUs,
                             int64_t limitUs) {
    constexpr int kHeight = 200, kLeft = 56, kRight = 20, kTop = 12, kBottom = 40;
    const double plotW = kChartWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
    std::string svg = svgOpen(kChartWidth, kHeight, "Latency histogram");
    // Has to come before front() and back(), which need at least one bin.
    if (bins.empty()) return svg + text(kLeft, kTop + 20, "no replies") + "</svg>";
    // The bins must come sorted by index, since the first and last are taken as the range and
    // every column index is worked out from `low`. `high` is one past the last bin.
    const int64_t low = bins.front().first, high = bins.back().first + 1;
    // Both divisions round up, which keeps the chart to 40 columns at most. Bins 3 to 102 span
    // 100, so each column takes 3 bins and there are 34 columns; bin 102 falls into column 33, the
    // last.
    const int64_t width = std::max<int64_t>(1, (high - low + int64_t(kMostColumns) - 1) / int64_t(kMostColumns));
    const std::size_t columnsCount = std::size_t((high - low + width - 1) / width);
    std::vector<std::size_t> columns(columnsCount, 0);
    for (const auto& [bin, replies] : bins) columns[std::size_t((bin - low) / width)] += replies;
    const std::size_t tallest = std::max<std::size_t>(1, *std::max_element(columns.begin(), columns.end()));
    // The right edge is that of the last whole column, which can lie past the last bin: in the
    // same example it is bin 105, not 103.
    const double fromUs = double(low * binUs), toUs = double((low + int64_t(columnsCount) * width) * binUs);
    const double columnW = plotW / double(columnsCount);
    svg += line(kLeft, kTop + plotH, kLeft + plotW, kTop + plotH, kInk);
    for (std::size_t i = 0; i < columnsCount; ++i) {
        const double h = plotH * double(columns[i]) / double(tallest);
        const double edge = double((low + int64_t(i) * width) * binUs);
        // One pixel is left free on each side of a column. At 40 columns each has 684 / 40 = 17.1
        // pixels, of which 15.1 are drawn.
        svg += rect(kLeft + double(i) * columnW + 1, kTop + plotH - h, columnW - 2, h, kBlue,
                    milliseconds(edge) + " to " + milliseconds(edge + double(width * binUs)) + ": " +
                        std::to_string(columns[i]) + " replies");
    }
    svg += text(kLeft, kHeight - kBottom + 16, milliseconds(fromUs), "start", 11);
    svg += text(kLeft + plotW, kHeight - kBottom + 16, milliseconds(toUs), "end", 11);
    svg += text(kLeft - 6, kTop + 10, std::to_string(tallest), "end", 11);
    // The limit line is drawn only where it falls within the axis, ends included; otherwise the
    // limit is written out below, so the scale is never stretched to reach it.
    if (double(limitUs) >= fromUs && double(limitUs) <= toUs) {
        const double x = kLeft + plotW * (double(limitUs) - fromUs) / (toUs - fromUs);
        svg += line(x, kTop, x, kTop + plotH, kRed, 2) + text(x, kTop + 10, "limit", "middle", 11);
    } else {
        svg += text(kLeft + plotW, kHeight - 8, "limit " + milliseconds(double(limitUs)) + " (beyond the range)", "end", 11);
    }
    return svg + "</svg>";
}

}  // namespace records
