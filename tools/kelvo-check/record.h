// The check's record of a unit, for a database or a CI system: the run
// (tool, unit, station, operator, port, line, times, outcome, counts) and
// every step with its commands and replies, as JSON.  record.schema.json
// beside this file is its JSON Schema; a run of several panels is an array
// of records.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_RECORD_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_RECORD_H

#include "tools/kelvo-check/step_result.h"

#include <string>
#include <vector>

namespace kelvo_check {

// One panel's record.
std::string jsonRecord(const CheckOutcome& outcome);
// One record when there is one panel, else an array of them.
std::string jsonRecords(const std::vector<const CheckOutcome*>& outcomes);

}  // namespace kelvo_check

#endif
