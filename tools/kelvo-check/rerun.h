// --rerun-failed RECORD: the steps that an earlier run's record says failed
// or did not run, chosen again for the same units.  The record is one that
// --json wrote (schema version 2 or 3); each PORT's unit (--unit, or none)
// must be a panel of it, or the rerun is refused with the difference named,
// since another unit's failures say nothing about this one.  A panel that
// could not be checked at all ran no step: all of them are chosen.  With
// several PORTs every panel runs the steps that any of them is to rerun, so
// that their steps, and so their pictures, stay the same.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_RERUN_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_RERUN_H

#include "tools/kelvo-check/steps.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo_check {

// A record larger than this is no record of kelvo-check's (16 panels stay
// under 4 MB).
inline constexpr std::size_t kMaxRerunRecordBytes = 16 * 1024 * 1024;

// The steps to rerun for a run of `ports` PORTs with `units` (one per PORT,
// or none at all), from the record's text; none, with *error saying why.
std::optional<StepChoice> rerunChoice(std::string_view recordText, const std::vector<std::string>& units,
                                      std::size_t ports, std::string* error);

// The same from the record at `path`, which must be a regular file.
std::optional<StepChoice> rerunChoiceFromFile(const std::string& path, const std::vector<std::string>& units,
                                              std::size_t ports, std::string* error);

}  // namespace kelvo_check

#endif
