// The fixed steps of the check, in groups: the plan.  Each step is a run of
// bytes for the display, formed from the console's own command formats, and
// ends with a query, so that every step has an answer to compare: the text
// cursor (T?P) where the command language fixes it, the version (?V) and
// the free EEPROM bytes (E?F) by their form where they describe the panel.
//
// Every step has a stable id ("graphics.line-replace": its group's id, a
// dot, its own slug) and the number it has in the full plan, whatever a run
// chooses of it, so that the outputs of two runs line up and a record can
// name a step.  An id names what a step checks and never changes with its
// title's wording.
//
// Every group but link and EEPROM starts from a clean screen and the
// default fonts, modes and cursor; a step that depends on what the steps
// before it in its group left (a write mode, a scene) has a prelude that
// sets that up, sent before it when it runs without them (--only, a rerun),
// so that any choice of steps finds the panel as the built-in display does.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_STEPS_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_STEPS_H

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo_check {

enum class Group : uint8_t { kLink, kText, kGraphics, kCursorModes, kLineRate, kRecovery, kEeprom };

struct GroupName {
    Group group;
    std::string_view id;     // as --only takes it
    std::string_view title;  // as the progress and the report say it
};

inline constexpr std::array<GroupName, 7> kGroupNames = {{
    {Group::kLink, "link", "link"},
    {Group::kText, "text", "text"},
    {Group::kGraphics, "graphics", "graphics"},
    {Group::kCursorModes, "cursor-modes", "cursor modes"},
    {Group::kLineRate, "line-rate", "line rate"},
    {Group::kRecovery, "recovery", "recovery"},
    {Group::kEeprom, "eeprom", "EEPROM"},
}};

std::optional<Group> groupById(std::string_view id);
std::string_view groupId(Group group);
std::string_view groupTitle(Group group);

struct Step {
    Group group = Group::kLink;
    std::string id;       // "graphics.filled-rectangle-complement"
    int number = 0;       // its place in the full plan, from 1
    std::string name;     // "filled rectangle, COMPLEMENT"
    std::string purpose;  // what it sends and what the panel should show, for the report
    std::string bytes;    // for the display
    // What the step needs sent first when the step before it in the plan
    // has not just run: a clean start, and the state its group's earlier
    // steps leave that it depends on.  Empty for a step that sets up
    // everything itself.
    std::string prelude;
    bool draws = false;            // leaves a picture on the panel to compare with the expected one
    bool needsErase = false;       // runs only with --erase
    bool eepromFreeKnown = false;  // E?F is compared exactly: everything is free after the erase
    std::string comesAfter;        // the id of a step that must run right before it, chosen with it
};

// "graphics: filled rectangle, COMPLEMENT"
std::string stepTitle(const Step& step);

// Every step, in the order they run: the full plan, numbered from 1.
const std::vector<Step>& checkSteps();

// How many steps the full plan has: the "52" of "[15/52]".
std::size_t planSize();

// The step of the plan with this id, if any.
std::optional<Step> stepById(std::string_view id);

// Which steps a run takes: whole groups and single steps by id, or every
// step when both are empty.
struct StepChoice {
    std::set<Group> groups;
    std::set<std::string> ids;

    bool everything() const { return groups.empty() && ids.empty(); }
    bool takes(const Step& step) const;
};

// The steps `choice` takes, in the plan's order with their plan numbers,
// with each one's comesAfter step; one whose predecessor in the plan is not
// taken gets its prelude ahead of its bytes.
std::vector<Step> chooseSteps(const StepChoice& choice);

}  // namespace kelvo_check

#endif
