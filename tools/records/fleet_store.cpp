/*
 * Creates and checks the records' tables on the shared server and copies batches of runs into
 * them. Making the tables and sending a batch each run inside a ServerTransaction, whose
 * destructor undoes the work on an early return, so a failed call needs no cleanup of its own.
 * Checking the tables writes nothing and uses no transaction. A batch is first turned into
 * parallel arrays, then the runs are inserted, and the ids the server reports as new decide which
 * steps and latencies follow.
 */
#include "tools/records/fleet_store.h"

#include "tools/records/schema.h"


namespace records {
namespace {

// Held while the tables are made, so that two stations making them at once
// do not collide in the catalog.
constexpr int64_t kSchemaLock = 0x4B564C52;

// An absent text is stored as NULL, so queries on the server need not treat an empty string as a
// second kind of missing.
SqlValue textOrNull(const std::string& text) {
    if (text.empty()) return std::monostate{};
    return text;
}

// A transaction that is rolled back unless it was committed.
class ServerTransaction {
public:
    explicit ServerTransaction(PostgresDatabase& db) : db_(db) {}
    // On a lost connection nothing is sent, since the server rolls back by itself when the session
    // ends. The ROLLBACK's own error goes to a local string, so the caller keeps the error that
    // made it return early.
    ~ServerTransaction() {
        if (open_ && !db_.lost()) {
            std::string ignored;
            db_.query("ROLLBACK", {}, nullptr, &ignored);
        }
    }
    // The assignment is also the result: a BEGIN that failed leaves open_ false and the destructor
    // with nothing to undo.
    bool begin(std::string* error) { return open_ = db_.query("BEGIN", {}, nullptr, error); }
    // Call this only after all statements of the transaction succeeded: PostgreSQL answers a
    // COMMIT in a failed transaction by rolling back, without an error. open_ is cleared first, so
    // no ROLLBACK follows whatever the answer is.
    bool commit(std::string* error) {
        open_ = false;
        return db_.query("COMMIT", {}, nullptr, error);
    }

private:
    PostgresDatabase& db_;
    bool open_ = false;
};

// max() over an empty table still gives one row, holding NULL, so *found stays false and *version
// becomes 0. A table that does not exist makes the query itself fail instead, and callers can tell
// the two apart.
bool schemaVersion(PostgresDatabase& db, int64_t* version, bool* found, std::string* error) {
    *found = false;
    return db.query("SELECT max(version) FROM records_schema", {}, [&](const SqlRow& r) {
        *found = !r.isNull(0);
        *version = r.integer(0);
    }, error);
}

}  // namespace

bool makeFleetTables(PostgresDatabase& db, std::string* error) {
    ServerTransaction transaction(db);
    if (!transaction.begin(error)) return false;
    // A transaction-level lock: commit or rollback releases it, so there is no unlock to forget. A
    // second station waits here, within its statement timeout, and then finds the first one's
    // tables.
    if (!db.query("SELECT pg_advisory_xact_lock($1)", {kSchemaLock}, nullptr, error)) return false;
    const std::string schema = kPostgresSchema;
    // The extended query protocol takes one statement per call, so the schema is cut at its
    // semicolons. "a;\nb;\n" gives "a", "\nb" and a last "\n", which is skipped. The schema text
    // must therefore hold no semicolon inside a literal, a comment or a function body.
    for (std::size_t at = 0; at < schema.size();) {
        const std::size_t end = schema.find(';', at);
        const std::string statement = schema.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? schema.size() : end + 1;
        // An empty statement would come back with a status that query() counts as a failure.
        if (statement.find_first_not_of(" \n") == std::string::npos) continue;
        if (!db.query(statement, {}, nullptr, error)) return false;
    }
    int64_t version = 0;
    bool found = false;
    if (!schemaVersion(db, &version, &found, error)) return false;
    // Still under the lock, so two stations starting together cannot both find the table empty and
    // both add a version.
    if (!found && !db.query("INSERT INTO records_schema (version) VALUES ($1)", {int64_t(kSchemaVersion)}, nullptr, error))
        return false;
    // Returning here rolls back, so tables made above are not left in a database that a newer
    // program owns.
    if (found && version > kSchemaVersion) {
        *error = db.name() + " holds records of a newer schema (" + std::to_string(version) +
                 "; this program knows " + std::to_string(kSchemaVersion) + ")";
        return false;
    }
    return transaction.commit(error);
}

bool checkFleetTables(PostgresDatabase& db, std::string* error) {
    int64_t version = 0;
    bool found = false;
    if (!schemaVersion(db, &version, &found, error)) {
        // Just the missing table is reworded into advice; other failures, such as a lost
        // connection or a refused permission, keep the message query() wrote.
        if (db.lastState() == "42P01")  // undefined_table
            *error = db.name() + " holds no records' tables (kelvo-records init makes them)";
        return false;
    }
    // The version table is there but has no row, which is treated like tables that were not made.
    if (!found) {
        *error = db.name() + " holds no records' tables (kelvo-records init makes them)";
        return false;
    }
    if (version > kSchemaVersion) {
        *error = db.name() + " holds records of a newer schema (" + std::to_string(version) +
                 "; this program knows " + std::to_string(kSchemaVersion) + ")";
        return false;
    }
    return true;
}

bool sendRuns(PostgresDatabase& db, const std::vector<StoredRun>& runs, std::size_t* added, std::string* error) {
    *added = 0;
    // An empty batch succeeds without a round trip to the server.
    if (runs.empty()) return true;
    // Each column as one array: the whole batch is three statements,
    // whatever its size, and every value a parameter.
    std::vector<SqlValue> ids, units, stations, operators, phases, starts, ends, outcomes, attempts, firmwares,
        tools, plans, recordTexts;
    std::vector<SqlValue> stepRuns, stepNumbers, stepIds, stepOutcomes, stepReasons;
    std::vector<SqlValue> binRuns, binQueries, binLimits, binNumbers, binReplies, binSums, binSquares, binMaxima;
    // Arrays of one group must grow together, because unnest() pairs them by position and pads
    // shorter ones with NULL. A run with three steps adds one entry to each run array and three to
    // each step array, repeating its run id three times.
    for (const StoredRun& s : runs) {
        const Run& r = s.run;
        ids.emplace_back(r.runId);
        units.push_back(textOrNull(r.unit));
        stations.push_back(textOrNull(r.station));
        operators.push_back(textOrNull(r.operatorName));
        phases.emplace_back(std::string(phaseWord(r.phase)));
        starts.emplace_back(r.startedMs);
        ends.emplace_back(r.endedMs);
        outcomes.emplace_back(std::string(outcomeWord(r.outcome)));
        // A default SqlValue is NULL, so a run without an attempt number is not confused with
        // attempt 0.
        attempts.push_back(s.attempt ? SqlValue(int64_t(*s.attempt)) : SqlValue());
        firmwares.push_back(textOrNull(r.firmware));
        tools.emplace_back(r.toolVersion);
        plans.emplace_back(r.plan);
        recordTexts.emplace_back(r.record);
        for (const StepRun& step : r.steps) {
            stepRuns.emplace_back(r.runId);
            stepNumbers.emplace_back(int64_t(step.number));
            stepIds.emplace_back(step.id);
            stepOutcomes.emplace_back(std::string(outcomeWord(step.outcome)));
            stepReasons.push_back(textOrNull(reasonWord(step.reason)));
        }
        for (const LatencyBin& b : s.latencies) {
            binRuns.emplace_back(r.runId);
            binQueries.emplace_back(b.query);
            binLimits.emplace_back(b.limitUs);
            binNumbers.emplace_back(b.bin);
            binReplies.emplace_back(b.replies);
            binSums.emplace_back(b.sumUs);
            binSquares.emplace_back(b.sumSquares);
            binMaxima.emplace_back(b.maxUs);
        }
    }
    ServerTransaction transaction(db);
    if (!transaction.begin(error)) return false;
    std::vector<SqlValue> fresh;
    // RETURNING yields just the rows really inserted, so fresh leaves out runs the server already
    // had. An id that occurs twice in the batch is inserted and returned once.
    if (!db.query("INSERT INTO runs (run_id, unit, station, operator, phase, started, ended, outcome, attempt, firmware, "
                  "tool_version, plan, record) SELECT * FROM unnest($1::uuid[], $2::text[], $3::text[], $4::text[], "
                  "$5::text[], $6::bigint[], $7::bigint[], $8::text[], $9::integer[], $10::text[], $11::text[], "
                  "$12::text[], $13::json[]) ON CONFLICT (run_id) DO NOTHING RETURNING run_id",
                  {arrayLiteral(ids), arrayLiteral(units), arrayLiteral(stations), arrayLiteral(operators),
                   arrayLiteral(phases), arrayLiteral(starts), arrayLiteral(ends), arrayLiteral(outcomes),
                   arrayLiteral(attempts), arrayLiteral(firmwares), arrayLiteral(tools), arrayLiteral(plans),
                   arrayLiteral(recordTexts)},
                  [&](const SqlRow& row) { fresh.emplace_back(std::string(row.text(0))); }, error))
        return false;
    if (!fresh.empty()) {
        // The steps and latencies of the runs new here; those of a run that
        // was there came with it.
        const std::string freshIds = arrayLiteral(fresh);
        // The arrays still cover the whole batch, and the WHERE picks the new runs out of them. If
        // A is new and B was there, fresh holds A and B's steps are dropped by the server, so they
        // are not inserted a second time.
        if (!stepRuns.empty() &&
            !db.query("INSERT INTO steps (run_id, number, step_id, outcome, reason) SELECT s.* FROM unnest($1::uuid[], "
                      "$2::integer[], $3::text[], $4::text[], $5::text[]) AS s (run_id, number, step_id, outcome, "
                      "reason) WHERE s.run_id = ANY ($6::uuid[])",
                      {arrayLiteral(stepRuns), arrayLiteral(stepNumbers), arrayLiteral(stepIds),
                       arrayLiteral(stepOutcomes), arrayLiteral(stepReasons), freshIds},
                      nullptr, error))
            return false;
        if (!binRuns.empty() &&
            !db.query("INSERT INTO latencies (run_id, query, limit_us, bin, replies, sum_us, sum_sq, max_us) SELECT l.* "
                      "FROM unnest($1::uuid[], $2::text[], $3::bigint[], $4::bigint[], $5::bigint[], $6::bigint[], "
                      "$7::double precision[], $8::bigint[]) AS l (run_id, query, limit_us, bin, replies, sum_us, "
                      "sum_sq, max_us) WHERE l.run_id = ANY ($9::uuid[])",
                      {arrayLiteral(binRuns), arrayLiteral(binQueries), arrayLiteral(binLimits),
                       arrayLiteral(binNumbers), arrayLiteral(binReplies), arrayLiteral(binSums),
                       arrayLiteral(binSquares), arrayLiteral(binMaxima), freshIds},
                      nullptr, error))
            return false;
    }
    // *added is set after the commit, so a failed call leaves it at 0. If the connection is lost
    // while waiting for COMMIT's answer, this returns false although the server may have
    // committed; sending the same runs again then adds nothing.
    if (!transaction.commit(error)) return false;
    *added = fresh.size();
    return true;
}

}  // namespace records
