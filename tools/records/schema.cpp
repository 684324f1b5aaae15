#include "tools/records/schema.h"

namespace records {

// The record goes last: a scan of the other columns then reads none of
// its overflow pages.
const char* const kSqliteSchema = R"sql(
CREATE TABLE runs (
  run_id TEXT PRIMARY KEY NOT NULL CHECK (length(run_id) = 36),
  unit TEXT,
  station TEXT,
  operator TEXT,
  phase TEXT NOT NULL CHECK (phase IN ('prod', 'engr', 'golden', 'known-bad')),
  started INTEGER NOT NULL,
  ended INTEGER NOT NULL,
  outcome TEXT NOT NULL CHECK (outcome IN ('pass', 'fail', 'error', 'aborted')),
  attempt INTEGER,
  firmware TEXT,
  tool_version TEXT NOT NULL,
  plan TEXT NOT NULL,
  pushed INTEGER,
  record TEXT NOT NULL CHECK (json_valid(record))
) STRICT;
CREATE INDEX runs_by_unit ON runs (unit, started);
CREATE INDEX runs_by_start ON runs (started);
CREATE INDEX runs_pending ON runs (started) WHERE pushed IS NULL;
CREATE TABLE steps (
  run_id TEXT NOT NULL REFERENCES runs (run_id) ON DELETE CASCADE,
  number INTEGER NOT NULL,
  step_id TEXT NOT NULL,
  outcome TEXT NOT NULL CHECK (outcome IN ('pass', 'fail', 'not-run', 'skipped')),
  reason TEXT CHECK (reason IN ('late', 'wrong', 'missing', 'malformed', 'differs', 'line')),
  PRIMARY KEY (run_id, number)
) STRICT, WITHOUT ROWID;
CREATE INDEX steps_failed ON steps (run_id, step_id, reason) WHERE outcome = 'fail';
CREATE TABLE latencies (
  run_id TEXT NOT NULL REFERENCES runs (run_id) ON DELETE CASCADE,
  query TEXT NOT NULL,
  limit_us INTEGER NOT NULL,
  bin INTEGER NOT NULL,
  replies INTEGER NOT NULL,
  sum_us INTEGER NOT NULL,
  sum_sq REAL NOT NULL,
  max_us INTEGER NOT NULL,
  PRIMARY KEY (run_id, query, limit_us, bin)
) STRICT, WITHOUT ROWID;
)sql";

const char* const kPostgresSchema = R"sql(
CREATE TABLE IF NOT EXISTS records_schema (version integer NOT NULL);
CREATE TABLE IF NOT EXISTS runs (
  run_id uuid PRIMARY KEY,
  unit text,
  station text,
  operator text,
  phase text NOT NULL CHECK (phase IN ('prod', 'engr', 'golden', 'known-bad')),
  started bigint NOT NULL,
  ended bigint NOT NULL,
  outcome text NOT NULL CHECK (outcome IN ('pass', 'fail', 'error', 'aborted')),
  attempt integer,
  firmware text,
  tool_version text NOT NULL,
  plan text NOT NULL,
  received bigint NOT NULL DEFAULT (extract(epoch FROM clock_timestamp()) * 1000)::bigint,
  record json NOT NULL
);
CREATE INDEX IF NOT EXISTS runs_by_unit ON runs (unit, started);
CREATE INDEX IF NOT EXISTS runs_by_start ON runs (started);
CREATE INDEX IF NOT EXISTS runs_by_station ON runs (station, started);
CREATE TABLE IF NOT EXISTS steps (
  run_id uuid NOT NULL REFERENCES runs (run_id) ON DELETE CASCADE,
  number integer NOT NULL,
  step_id text NOT NULL,
  outcome text NOT NULL CHECK (outcome IN ('pass', 'fail', 'not-run', 'skipped')),
  reason text CHECK (reason IN ('late', 'wrong', 'missing', 'malformed', 'differs', 'line')),
  PRIMARY KEY (run_id, number)
);
CREATE INDEX IF NOT EXISTS steps_failed ON steps (run_id, step_id, reason) WHERE outcome = 'fail';
CREATE TABLE IF NOT EXISTS latencies (
  run_id uuid NOT NULL REFERENCES runs (run_id) ON DELETE CASCADE,
  query text NOT NULL,
  limit_us bigint NOT NULL,
  bin bigint NOT NULL,
  replies bigint NOT NULL,
  sum_us bigint NOT NULL,
  sum_sq double precision NOT NULL,
  max_us bigint NOT NULL,
  PRIMARY KEY (run_id, query, limit_us, bin)
);
)sql";

}  // namespace records
