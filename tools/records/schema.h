// The records' tables, the same on the station (SQLite) and in the fleet
// (PostgreSQL), each in its own dialect:
//
//   runs       one row per run: run_id (a UUID), unit, station, operator,
//              phase, started and ended (UTC, ms since 1970), outcome,
//              attempt (the unit's run count in the station's database, 1
//              for its first), firmware (the ?V answer), tool_version,
//              plan (planOf() the step ids), record (the JSON record
//              whole); on the station also pushed (when the fleet's server
//              committed it, NULL while pending), in the fleet received.
//   steps      one row per step of a run: run_id, number, step_id, outcome,
//              reason.
//   latencies  the replies' latencies of a run, per query and limit, in
//              bins of kLatencyBinUs: how many replies, the sum of their
//              latencies and of their squares, the longest.  Summed over
//              runs they give the mean, the spread, the 95th percentile (to
//              the bin) and the capability against the limit, without a
//              row per reply.
//
// The station's database carries its version in PRAGMA user_version and
// kApplicationId in PRAGMA application_id; the fleet's in the one row of
// records_schema.
#ifndef ZADEVAZAD_TOOLS_RECORDS_SCHEMA_H
#define ZADEVAZAD_TOOLS_RECORDS_SCHEMA_H

#include <cstdint>

namespace records {

inline constexpr int kSchemaVersion = 1;
inline constexpr int32_t kApplicationId = 0x4B564C52;  // "KVLR"
inline constexpr int64_t kLatencyBinUs = 100;

// The station's tables and indexes, for an empty SQLite database.
extern const char* const kSqliteSchema;
// The fleet's, each statement safe to repeat (IF NOT EXISTS).
extern const char* const kPostgresSchema;

}  // namespace records

#endif
