/*
 * Sorts every dot into good, dead, stuck or faint from its two responses, then condenses the
 * faults into lines, single dots and areas that can be put into words. classifyDots() drives this,
 * and its order matters: the states must be complete before lines are searched, and the lines must
 * be known before single dots are listed, since dots on a line of their own fault are left out.
 * The text functions only read the finished results.
 */
#include "tools/kelvo-check/camera/dot_map.h"

#include <algorithm>
#include <tuple>

namespace kelvo_check::camera {
namespace {

DotState stateOf(float off, float on, const DotThresholds& t) {
    if (off >= t.dark) return DotState::kStuck;
    const double contrast = on - off;
    if (contrast < t.deadContrast) return DotState::kDead;
    if (contrast < t.faintContrast) return DotState::kFaint;
    return DotState::kGood;
}

// Rows and columns that are (almost) all of one fault.
void findLines(DotMap& map, const DotThresholds& t) {
    for (DotState state : {DotState::kDead, DotState::kStuck}) {
        for (int y = 0; y < kDotsHigh; ++y) {
            int n = 0;
            for (int x = 0; x < kDotsWide; ++x) n += map.at({x, y}) == state;
            // With the default share, a row of 240 dots needs 216 of the same fault and a column
            // of 64 needs 58. Dead and stuck dots are counted separately and never add up to one
            // line.
            if (n >= t.lineShare * kDotsWide) map.lines.push_back({true, y, state});
        }
        for (int x = 0; x < kDotsWide; ++x) {
            int n = 0;
            for (int y = 0; y < kDotsHigh; ++y) n += map.at({x, y}) == state;
            if (n >= t.lineShare * kDotsHigh) map.lines.push_back({false, x, state});
        }
    }
}

// The fault must match as well as the place: a dead dot that lies on a stuck row is still listed
// by itself.
bool onLine(const DotMap& map, Dot d, DotState state) {
    return std::any_of(map.lines.begin(), map.lines.end(), [&](const DotLine& l) {
        return l.state == state && (l.row ? l.index == d.y : l.index == d.x);
    });
}

// Faint dots that touch (diagonals too) make one area, named by its bounds.
void findFaintAreas(DotMap& map) {
    // A flood fill with its own stack instead of recursion. A dot is marked seen when it is
    // pushed, not when it is popped, so it enters the stack once however many neighbours reach it.
    std::vector<bool> seen(kDots, false);
    std::vector<int> todo;
    for (int i = 0; i < kDots; ++i) {
        if (seen[std::size_t(i)] || map.states[std::size_t(i)] != DotState::kFaint) continue;
        const Dot first = dotAt(i);
        // The bounds may enclose dots that are not faint: faint dots at 10,10 and 11,11 alone give
        // the area 10,10-11,11.
        DotArea area{first.x, first.y, first.x, first.y};
        seen[std::size_t(i)] = true;
        todo.assign(1, i);
        while (!todo.empty()) {
            const Dot d = dotAt(todo.back());
            todo.pop_back();
            area = {std::min(area.x0, d.x), std::min(area.y0, d.y), std::max(area.x1, d.x), std::max(area.y1, d.y)};
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const Dot n{d.x + dx, d.y + dy};
                    if (!sim::display::Framebuffer::contains(n.x, n.y)) continue;
                    const int j = dotIndex(n);
                    if (seen[std::size_t(j)] || map.states[std::size_t(j)] != DotState::kFaint) continue;
                    seen[std::size_t(j)] = true;
                    todo.push_back(j);
                }
        }
        map.faint.push_back(area);
    }
    // The search ran from the top row down, so the areas are put in order of their bottom edge,
    // then their left edge.
    std::sort(map.faint.begin(), map.faint.end(),
              [](const DotArea& a, const DotArea& b) { return std::tie(a.y0, a.x0) < std::tie(b.y0, b.x0); });
}

}  // namespace

const char* dotStateWord(DotState state) {
    switch (state) {
    case DotState::kGood: return "good";
    case DotState::kDead: return "dead";
    case DotState::kStuck: return "stuck";
    case DotState::kFaint: return "faint";
    }
    return "";
}

DotMap classifyDots(const std::vector<float>& off, const std::vector<float>& on, const DotThresholds& t) {
    DotMap map;
    // Both vectors must hold at least kDots values; they are indexed without a check.
    for (int i = 0; i < kDots; ++i) {
        const DotState s = stateOf(off[std::size_t(i)], on[std::size_t(i)], t);
        map.states[std::size_t(i)] = s;
        map.faulty += s != DotState::kGood;
    }
    findLines(map, t);
    // Bottom row first, each row from the left, as people read coordinates.
    for (int y = 0; y < kDotsHigh; ++y)
        for (int x = 0; x < kDotsWide; ++x) {
            const Dot d{x, y};
            const DotState s = map.at(d);
            if (s == DotState::kDead && !onLine(map, d, s)) map.dead.push_back(d);
            if (s == DotState::kStuck && !onLine(map, d, s)) map.stuck.push_back(d);
        }
    findFaintAreas(map);
    return map;
}

// `count` may exceed the number of dots handed over. With count 70, 64 dots in the vector and 8 to
// list, the text says 70, names 8 and ends in an ellipsis.
std::string differingText(const std::vector<DotDifference>& differing, std::size_t count, std::size_t listed) {
    std::string text = std::to_string(count) + (count == 1 ? " dot differs" : " dots differ");
    for (std::size_t i = 0; i < differing.size() && i < listed; ++i)
        text += (i ? ", " : ": ") + dotText(differing[i].dot) + (differing[i].expectedOn ? " (should be on)" : " (should be off)");
    if (count > std::min(listed, differing.size())) text += ", ...";
    return text;
}

std::vector<std::string> DotMap::describe() const {
    std::vector<std::string> lines_;
    for (const DotLine& l : lines)
        lines_.push_back(std::string(dotStateWord(l.state)) + (l.row ? " row " : " column ") + std::to_string(l.index));
    for (const Dot& d : stuck) lines_.push_back("stuck dot " + dotText(d));
    for (const Dot& d : dead) lines_.push_back("dead dot " + dotText(d));
    for (const DotArea& a : faint)
        lines_.push_back(a.x0 == a.x1 && a.y0 == a.y1
                             ? "faint dot " + dotText({a.x0, a.y0})
                             : "faint area " + dotText({a.x0, a.y0}) + "-" + dotText({a.x1, a.y1}));
    return lines_;
}

}  // namespace kelvo_check::camera
