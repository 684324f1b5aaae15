// The fixed steps of the check, in groups.  Each step is a run of bytes for
// the display, formed from the console's own command formats, and ends with
// a query, so that every step has an answer to compare: the text cursor
// (T?P) where the command language fixes it, the version (?V) and the free
// EEPROM bytes (E?F) by their form where they describe the panel.  Every
// group but link and EEPROM starts from a clean screen and the default
// fonts, modes and cursor, so that a group run alone (--only) finds the
// panel as the built-in display does.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_STEPS_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_STEPS_H

#include <array>
#include <cstdint>
#include <optional>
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
    std::string name;     // "filled rectangle, COMPLEMENT"
    std::string purpose;  // what it sends and what the panel should show, for the report
    std::string bytes;    // for the display
    bool draws = false;            // leaves a picture on the panel to compare with the expected one
    bool needsErase = false;       // runs only with --erase
    bool eepromFreeKnown = false;  // E?F is compared exactly: everything is free after the erase
};

// "graphics: filled rectangle, COMPLEMENT"
std::string stepTitle(const Step& step);

// Every step, in the order they run.
std::vector<Step> checkSteps();

}  // namespace kelvo_check

#endif
