// The check's record of a run, for a database or a CI system: one JSON
// object, whatever the number of panels, with the run's fields (schema
// version, tool, version, station, operator, phase, times, outcome, limits,
// counts) and a `panels` array, one entry per PORT in order (run id, unit,
// port, line, times, outcome, counts, and every step with its commands and
// replies).  record.schema.json beside this file is its JSON Schema; its
// version is kRecordSchemaVersion, which the record carries.  Every string
// is valid UTF-8 whatever the panel sent.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_RECORD_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_RECORD_H

#include "tools/kelvo-check/step_result.h"

#include <string>

namespace kelvo_check {

// 1: one object per panel, an array of them for several (before).
// 2: one object for the run, its panels in `panels`.
// 3: each step with its stable `id`, and its `number` in the full plan
//    (before: its place among the steps run); each reply's `latency_us`.
// 4: the run's `phase`, and each panel's `run_id`, its row in the records.
inline constexpr int kRecordSchemaVersion = 4;

std::string jsonRecord(const RunOutcome& run);

}  // namespace kelvo_check

#endif
