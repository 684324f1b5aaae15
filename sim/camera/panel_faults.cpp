/*
 * Translates panel faults between their text form and rectangles of dots, and spreads them over a
 * per-dot map. parsePanelFault() finds the name in kForms, checks the numbers against that row and
 * fills an inclusive rectangle; describePanelFault() writes text back from the same table. DotMap
 * then paints the rectangles, keeping a dot's fate apart from its contrast.
 */
#include "sim/camera/panel_faults.h"

#include <algorithm>
#include <charconv>

namespace sim::camera {
namespace {

using display::Framebuffer;

constexpr int kLastX = Framebuffer::kWidth - 1;
constexpr int kLastY = Framebuffer::kHeight - 1;

enum class Axis { X, Y };

struct Form {
    std::string_view name;
    FaultKind kind;
    // What its numbers are, in order.
    std::string_view numbers;
    // One entry for each number expected: the length fixes how many must be given, and the axis
    // picks each one's upper limit.
    std::initializer_list<Axis> axes;
};

const Form kForms[] = {
    {"dead", FaultKind::DeadDot, "X,Y", {Axis::X, Axis::Y}},
    {"stuck", FaultKind::StuckDot, "X,Y", {Axis::X, Axis::Y}},
    {"dead-column", FaultKind::DeadColumn, "X", {Axis::X}},
    {"stuck-column", FaultKind::StuckColumn, "X", {Axis::X}},
    {"dead-row", FaultKind::DeadRow, "Y", {Axis::Y}},
    {"stuck-row", FaultKind::StuckRow, "Y", {Axis::Y}},
    {"faint", FaultKind::Faint, "X0,Y0,X1,Y1", {Axis::X, Axis::Y, Axis::X, Axis::Y}},
};

std::optional<PanelFault> fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return std::nullopt;
}

// Comma-separated decimal numbers, nothing else.
std::optional<std::vector<int>> numbersOf(std::string_view text) {
    std::vector<int> numbers;
    for (;;) {
        // With no comma left, the rest is the last item. So "3,4" gives 3 and 4, while an empty
        // text or a trailing comma, as in "3,", leaves an empty item and is refused.
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        int n = -1;
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
        // from_chars() accepts a minus sign and stops at the first odd character without an error,
        // hence the extra tests: "-1" and "3x" fail, as does a number too large for int.
        if (item.empty() || item.front() == '-' || ec != std::errc() || end != item.data() + item.size())
            return std::nullopt;
        numbers.push_back(n);
        if (comma == std::string_view::npos) return numbers;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace

std::optional<PanelFault> parsePanelFault(std::string_view text, std::string* error) {
    const std::string quoted = "\"" + std::string(text) + "\"";
    const auto colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    const auto form = std::find_if(std::begin(kForms), std::end(kForms), [&](const Form& f) { return f.name == name; });
    // The colon needs its own test: without one, name is the whole text, so a bare "dead" would
    // match a form.
    if (form == std::end(kForms) || colon == std::string_view::npos)
        return fail(error, quoted + " is no panel fault: expected " + kPanelFaultForms);
    const auto numbers = numbersOf(text.substr(colon + 1));
    if (!numbers || numbers->size() != form->axes.size())
        return fail(error, quoted + ": " + std::string(form->name) + " needs " + std::string(form->numbers) +
                               " in whole numbers");
    std::size_t at = 0;
    for (const Axis axis : form->axes) {
        const int n = (*numbers)[at++];
        const int last = axis == Axis::X ? kLastX : kLastY;
        // Only the upper end is tested, because numbersOf() lets no negative number through.
        if (n > last)
            return fail(error, quoted + ": " + (axis == Axis::X ? "x" : "y") + " must be from 0 to " +
                                   std::to_string(last) + " (x from the left, y from the bottom)");
    }
    const auto& n = *numbers;
    PanelFault fault;
    fault.kind = form->kind;
    switch (form->kind) {
    case FaultKind::DeadDot:
    case FaultKind::StuckDot:
        fault.x0 = fault.x1 = n[0];
        fault.y0 = fault.y1 = n[1];
        break;
    case FaultKind::DeadColumn:
    case FaultKind::StuckColumn:
        fault.x0 = fault.x1 = n[0];
        fault.y0 = 0;
        fault.y1 = kLastY;
        break;
    case FaultKind::DeadRow:
    case FaultKind::StuckRow:
        fault.x0 = 0;
        fault.x1 = kLastX;
        fault.y0 = fault.y1 = n[0];
        break;
    case FaultKind::Faint:
        // The corners may come in either order: "faint:9,2,3,7" becomes x 3 to 9 and y 2 to 7.
        fault.x0 = std::min(n[0], n[2]);
        fault.x1 = std::max(n[0], n[2]);
        fault.y0 = std::min(n[1], n[3]);
        fault.y1 = std::max(n[1], n[3]);
        break;
    }
    return fault;
}

std::string describePanelFault(const PanelFault& f) {
    // Relies on kForms having a row for the fault's kind, as the result is used without a test.
    const auto form = std::find_if(std::begin(kForms), std::end(kForms), [&](const Form& x) { return x.kind == f.kind; });
    std::string text = std::string(form->name) + ":";
    switch (f.kind) {
    case FaultKind::DeadDot:
    case FaultKind::StuckDot: return text + std::to_string(f.x0) + "," + std::to_string(f.y0);
    case FaultKind::DeadColumn:
    case FaultKind::StuckColumn: return text + std::to_string(f.x0);
    case FaultKind::DeadRow:
    case FaultKind::StuckRow: return text + std::to_string(f.y0);
    case FaultKind::Faint: break;
    }
    return text + std::to_string(f.x0) + "," + std::to_string(f.y0) + "," + std::to_string(f.x1) + "," +
           std::to_string(f.y1);
}

// Later faults overwrite earlier ones on the same dot: a dead dot crossed by a later stuck row
// ends up Stuck. Faint changes only the contrast, so a dot can be both faint and dead.
DotMap::DotMap(const PanelFaults& faults) : DotMap() {
    for (const auto& f : faults) {
        // Both ends are included, and the clipping keeps x and y on the panel whatever the fault
        // holds; a rectangle wholly outside marks nothing.
        for (int y = std::max(f.y0, 0); y <= std::min(f.y1, kLastY); ++y) {
            for (int x = std::max(f.x0, 0); x <= std::min(f.x1, kLastX); ++x) {
                switch (f.kind) {
                case FaultKind::DeadDot:
                case FaultKind::DeadColumn:
                case FaultKind::DeadRow: fate_[index(x, y)] = DotFate::Dead; break;
                case FaultKind::StuckDot:
                case FaultKind::StuckColumn:
                case FaultKind::StuckRow: fate_[index(x, y)] = DotFate::Stuck; break;
                case FaultKind::Faint:
                    contrast_[index(x, y)] = float(std::clamp(f.contrast, 0.0, 1.0));
                    break;
                }
            }
        }
    }
}

}  // namespace sim::camera
