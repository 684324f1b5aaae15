/*
 * Judges the settings found in the environment and sorts what is wrong into errors and notices.
 * checkSettingsOfEnvironment() gathers the variable names from environ and hands them, with
 * getenv() as the lookup, to checkSettings(), which fetches values through the lookup and tests
 * them one setting at a time. The names serve only the notices, so a caller can supply both
 * without touching the process's environment. Checking goes on after a problem, so one verdict can
 * carry several errors.
 */
#include "sim/setup/settings_check.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "sim/display/png_writer.h"
#include "base/visible_text.h"
#include "sim/line/far_end_setting.h"
#include "sim/line/trace_log.h"
#include "sim/view/view_address.h"

extern char** environ;

namespace sim {

namespace {

constexpr std::string_view kPrefix = "ZADEVAZAD_";

std::string notUnderstood(const std::string& variable, const char* value, const std::string& expected) {
    return variable + ": \"" + visibleText(value) + "\" is not understood; expected " + expected;
}

// from_chars() skips no spaces and takes no plus sign, and the comparison of stop with end refuses
// trailing text: "2x" parses as 2 but stops before the x. Empty text and a number too large for
// int come back as an error code; "0" and "-1" parse and fail the range.
bool isScale(const char* text) {
    int value = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, ec] = std::from_chars(text, end, value);
    return ec == std::errc() && stop == end && value >= 1 && value <= display::kMaxPngScale;
}

// The names that raise no notice. A setting added to the program has to be added here too, or
// checkSettings() would report it as unknown. Some, such as kTraceVariable, are listed although
// their values are not judged here.
std::vector<std::string> knownNames() {
    std::vector<std::string> names;
    for (int com = 0; com < 4; ++com) names.push_back(farEndVariable(com));
    for (const char* name : {kScreenVariable, kScreenScaleVariable, kScreenColoursVariable, kScreenColorsVariable,
                             kViewVariable, kTraceVariable, kTraceClockVariable})
        names.emplace_back(name);
    return names;
}

}  // namespace

SettingsVerdict checkSettings(const EnvironmentLookup& lookup, const std::vector<std::string>& names) {
    SettingsVerdict verdict;
    for (int com = 0; com < 4; ++com) {
        const std::string variable = farEndVariable(com);
        // Passed on to the parser even when the variable is unset, unlike the settings below,
        // which are skipped on null.
        const char* value = lookup(variable.c_str());
        const FarEndSetting setting = parseFarEndSetting(value);
        if (setting.kind == FarEndSetting::Kind::kInvalid)
            verdict.errors.push_back(variable + ": " + setting.problem);
    }
    if (const char* scale = lookup(kScreenScaleVariable); scale && !isScale(scale))
        verdict.errors.push_back(notUnderstood(kScreenScaleVariable, scale,
                                               "a whole number from 1 to " + std::to_string(display::kMaxPngScale)));
    for (const char* variable : {kScreenColoursVariable, kScreenColorsVariable})
        if (const char* colours = lookup(variable); colours && !display::parsePictureColours(colours))
            verdict.errors.push_back(notUnderstood(variable, colours, display::kPictureColourNames));
    const char* colours = lookup(kScreenColoursVariable);
    const char* colors = lookup(kScreenColorsVariable);
    // Compared as text, so both spellings may be set if they are identical. Each was parsed on its
    // own above, so the same bad value in both gives two errors and no third.
    if (colours && colors && std::strcmp(colours, colors) != 0)
        verdict.errors.push_back(std::string(kScreenColoursVariable) + " and " + kScreenColorsVariable +
                                 " are two spellings of one setting, and they disagree");
    if (const char* clock = lookup(kTraceClockVariable); clock && !parseTraceClock(clock))
        verdict.errors.push_back(notUnderstood(kTraceClockVariable, clock, "line or wall"));
    // An empty value and kViewOff ask for no address, so neither reaches the address parser.
    if (const char* view = lookup(kViewVariable); view && *view && std::string_view(view) != kViewOff) {
        std::string why;
        if (!view::parseViewAddress(view, &why))
            verdict.errors.push_back(notUnderstood(kViewVariable, view, std::string(kViewOff) + " or [HOST:]PORT"));
    }

    const std::vector<std::string> known = knownNames();
    for (const std::string& name : names) {
        // A name shorter than the prefix is compared as far as it goes and does not match, so no
        // length check is needed.
        if (name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
        if (std::find(known.begin(), known.end(), name) != known.end()) continue;
        verdict.notices.push_back(visibleText(name) + " is no setting of this program and is left alone");
    }
    return verdict;
}

SettingsVerdict checkSettingsOfEnvironment() {
    std::vector<std::string> names;
    for (char** e = environ; e && *e; ++e) {
        const char* equals = std::strchr(*e, '=');
        // Cut at the first equals sign, so values never get into the names; an entry without one
        // is taken whole.
        names.emplace_back(*e, equals ? std::size_t(equals - *e) : std::strlen(*e));
    }
    return checkSettings([](const char* name) { return std::getenv(name); }, names);
}

}  // namespace sim
