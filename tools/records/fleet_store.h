// The fleet's records on a PostgreSQL server that many stations share:
// the same tables as a station's (tools/records/schema.h), made by
// makeFleetTables(), and runs received whole and once: a run already there
// (pushed before, by a push whose answer was lost) is left as it is.
#ifndef ZADEVAZAD_TOOLS_RECORDS_FLEET_STORE_H
#define ZADEVAZAD_TOOLS_RECORDS_FLEET_STORE_H

#include "tools/records/postgres_database.h"
#include "tools/records/station_store.h"

#include <cstddef>
#include <string>
#include <vector>

namespace records {

// Makes the tables that are missing; safe to repeat, and from several
// places at once.
bool makeFleetTables(PostgresDatabase& db, std::string* error);

// Whether the server holds the records' tables, of a schema this program
// knows.
bool checkFleetTables(PostgresDatabase& db, std::string* error);

// Sends `runs` in one transaction, each run with its steps and latencies,
// and commits it; *added is how many were new there.  False when the
// transaction did not commit (then none of them is there by this call).
bool sendRuns(PostgresDatabase& db, const std::vector<StoredRun>& runs, std::size_t* added, std::string* error);

}  // namespace records

#endif
