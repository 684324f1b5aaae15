/*
 * Turns an earlier run's JSON record into the set of step ids to run again. rerunChoiceFromFile
 * reads the bytes within a size limit and hands them to rerunChoice, which checks the record from
 * the outside in (tool, schema version, panels), finds the one panel for each port's unit, and
 * lets addToRerun collect its steps into a single choice shared by the ports. The first problem
 * ends the work with *error set and no choice.
 */
#include "tools/kelvo-check/rerun.h"

#include "base/visible_text.h"
#include "tools/kelvo-check/record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>

namespace kelvo_check {
namespace {

using Json = nlohmann::json;

// A unit as a message names it: quoted, visible whatever the file holds.
std::string shownUnit(const std::string& unit) { return sim::visibleText("\"" + unit + "\""); }

// A missing key gives null instead of an exception, and a value of an unexpected type comes back
// as it is for the caller to test. value() throws on anything but an object, so rerunChoice checks
// each panel before this is called.
Json unitOf(const Json& panel) { return panel.value("unit", Json()); }

std::string shownUnits(const std::vector<const Json*>& panels) {
    std::string all;
    for (const Json* p : panels) {
        const Json unit = unitOf(*p);
        all += (all.empty() ? "" : ", ") + (unit.is_string() ? shownUnit(unit.get<std::string>()) : "no unit");
    }
    return all;
}

// A null or missing unit in the record matches a port without --unit; a number or any other type
// matches nothing.
bool sameUnit(const Json& recorded, const std::string& unit) {
    return recorded.is_string() ? recorded.get<std::string>() == unit : recorded.is_null() && unit.empty();
}

// Why one panel of this run and its entry in the record are not one unit.
std::string unitDiffers(const Json& recorded, const std::string& unit) {
    const std::string was = recorded.is_string() ? "is of unit " + shownUnit(recorded.get<std::string>())
                                                 : "is of a panel checked without --unit";
    const std::string is = unit.empty() ? "this run names no unit" : "this run checks unit " + shownUnit(unit);
    return "the record " + was + "; " + is;
}

// The plan's step that a record's step names: by its id (version 3), or by
// its group and name (version 2, before steps had ids).
std::optional<Step> stepNamed(const Json& step, int version, std::string* error) {
    if (version >= 3) {
        const Json id = step.value("id", Json());
        // An id that is no string, or is not in the plan, falls through to the error below.
        if (id.is_string())
            if (auto found = stepById(id.get<std::string>())) return found;
        *error = "the record names a step that this kelvo-check does not have: " +
                 sim::visibleText(id.is_string() ? "\"" + id.get<std::string>() + "\"" : std::string("(no id)"));
        return std::nullopt;
    }
    const Json group = step.value("group", Json());
    const Json name = step.value("name", Json());
    if (group.is_string() && name.is_string())
        for (const Step& s : checkSteps())
            if (groupId(s.group) == group.get<std::string>() && s.name == name.get<std::string>()) return s;
    *error = "the record names a step that this kelvo-check does not have: " +
             sim::visibleText(group.is_string() && name.is_string()
                                  ? "\"" + group.get<std::string>() + ": " + name.get<std::string>() + "\""
                                  : std::string("(no group and name)"));
    return std::nullopt;
}

// Adds the steps of one panel's entry that failed or did not run.
bool addToRerun(const Json& panel, int version, StepChoice& choice, std::string* error) {
    const Json steps = panel.value("steps", Json());
    if (!steps.is_array()) {
        *error = "a panel of the record has no steps array";
        return false;
    }
    // Checked at all?  A panel that could not be ran none of its steps.
    if (steps.empty() && panel.value("outcome", Json()) == "error") {
        // The record lists no steps here, so the ids come from the present plan. An empty steps
        // array with another outcome adds nothing.
        for (const Step& step : checkSteps()) choice.ids.insert(step.id);
        return true;
    }
    for (const Json& step : steps) {
        if (!step.is_object()) {
            *error = "a step of the record is no object";
            return false;
        }
        const Json outcome = step.value("outcome", Json());
        // Tested before the step is looked up, so a passed or skipped step that the plan no longer
        // has does not stop the rerun. "not-run" is also outcomeWord's word for an interrupted
        // step.
        if (outcome != "fail" && outcome != "not-run") continue;
        const auto found = stepNamed(step, version, error);
        if (!found) return false;
        // The choice is a union over the ports: if one panel failed step A and another step B,
        // both panels run A and B.
        choice.ids.insert(found->id);
    }
    return true;
}

}  // namespace

std::optional<StepChoice> rerunChoice(std::string_view recordText, const std::vector<std::string>& units,
                                      std::size_t ports, std::string* error) {
    // The false turns exceptions off: text that does not parse gives a discarded value, which the
    // next line tests.
    const Json record = Json::parse(recordText, nullptr, false);
    if (record.is_discarded()) {
        *error = "it is no JSON";
        return std::nullopt;
    }
    if (!record.is_object() || record.value("tool", Json()) != "kelvo-check") {
        *error = "it is no record of kelvo-check's (--json)";
        return std::nullopt;
    }
    const Json versionField = record.value("schema_version", Json());
    // A version that is missing or no integer, such as the string "3", becomes 0 and is refused by
    // the range test.
    const int version = versionField.is_number_integer() ? versionField.get<int>() : 0;
    if (version < 2 || version > kRecordSchemaVersion) {
        *error = "it is a record of schema version " +
                 (versionField.is_number_integer() ? std::to_string(version) : std::string("1 or none")) +
                 "; this kelvo-check reruns from versions 2 to " + std::to_string(kRecordSchemaVersion);
        return std::nullopt;
    }
    const auto panelsAt = record.find("panels");
    const Json& panelsField = panelsAt == record.end() ? record : *panelsAt;
    if (panelsAt == record.end() || !panelsField.is_array() || panelsField.empty()) {
        *error = "it holds no panels";
        return std::nullopt;
    }
    std::vector<const Json*> panels;
    for (const Json& p : panelsField) {
        if (!p.is_object()) {
            *error = "a panel of the record is no object";
            return std::nullopt;
        }
        // These pointers lead into record, which must stay alive and unchanged until the function
        // returns.
        panels.push_back(&p);
    }

    StepChoice choice;
    for (std::size_t i = 0; i < ports; ++i) {
        // With fewer units than ports, the remaining ports count as having no unit.
        const std::string unit = i < units.size() ? units[i] : std::string();
        std::vector<const Json*> same;
        for (const Json* p : panels)
            if (sameUnit(unitOf(*p), unit)) same.push_back(p);
        if (same.empty()) {
            *error = panels.size() == 1 ? unitDiffers(unitOf(*panels.front()), unit)
                                        : "the record holds no panel of " +
                                              (unit.empty() ? std::string("no unit") : "unit " + shownUnit(unit)) +
                                              " (it holds " + shownUnits(panels) + ")";
            return std::nullopt;
        }
        // Two panels recorded without a unit both match a port without one, and their failures may
        // differ, so neither is picked.
        if (same.size() > 1) {
            *error = "the record holds " + std::to_string(same.size()) + " panels of " +
                     (unit.empty() ? std::string("no unit: name each with --unit") : "unit " + shownUnit(unit)) +
                     ", and which one to rerun is not clear";
            return std::nullopt;
        }
        if (!addToRerun(*same.front(), version, choice, error)) return std::nullopt;
    }
    // Having nothing to rerun is refused with a reason, so a caller that gets a choice can count
    // on at least one id in it.
    if (choice.ids.empty()) {
        *error = std::string("nothing to rerun: every step of ") + (ports == 1 ? "the unit" : "these units") +
                 " passed or was skipped in it";
        return std::nullopt;
    }
    return choice;
}

std::optional<StepChoice> rerunChoiceFromFile(const std::string& path, const std::vector<std::string>& units,
                                              std::size_t ports, std::string* error) {
    // Not blocking on a FIFO a path may name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    std::string text;
    // Asked of the open descriptor and not of the path, so the file that is checked is the file
    // that is read.
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) *error = std::strerror(errno);
    else if (!S_ISREG(st.st_mode)) *error = "it is no regular file", ok = false;
    else if (std::size_t(st.st_size) > kMaxRerunRecordBytes) *error = "it is too large for a record", ok = false;
    // Reads until read returns 0. The file may grow after fstat, so the limit is tested again
    // before each append; a text of exactly kMaxRerunRecordBytes still passes. ok stays true only
    // when the end was reached without an error.
    while (ok) {
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any byte came: try again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else if (text.size() + std::size_t(n) > kMaxRerunRecordBytes) {
            *error = "it is too large for a record";
            ok = false;
        } else {
            text.append(buffer, std::size_t(n));
        }
    }
    ::close(fd);
    // The descriptor is closed by now on success and failure alike, and *error was set before
    // close could change errno.
    if (!ok) return std::nullopt;
    return rerunChoice(text, units, ports, error);
}

}  // namespace kelvo_check
