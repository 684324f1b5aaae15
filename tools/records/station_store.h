// The station's own records: an SQLite database that every run of the
// station is kept in, whole or not at all, shared safely by several
// processes (WAL, a busy timeout, the write lock taken first), made with
// its tables on first use.  The station is authoritative and works
// offline; the runs the fleet's server has not confirmed are pending.
//
// The path follows the rule for files a user names
// (sim/display/user_path.h): no device, FIFO or pseudo-file, a symbolic
// link followed only when it is the user's or root's, and only the user's
// own file is written.  The file is made 0600: it names operators.
#ifndef ZADEVAZAD_TOOLS_RECORDS_STATION_STORE_H
#define ZADEVAZAD_TOOLS_RECORDS_STATION_STORE_H

#include "tools/records/run.h"
#include "tools/records/sqlite_database.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace records {

// The word that asks for no station database at all.
inline constexpr const char* kNoDatabase = "off";

// $XDG_STATE_HOME/kelvo-check/records.sqlite (an absolute XDG_STATE_HOME
// only), else ~/.local/state/kelvo-check/records.sqlite.  With
// `makeFolder` the folders on the way that are missing are made, 0700.
// Empty, with *error set, when there is no home to put it in or a folder
// cannot be made.
std::string defaultStationPath(bool makeFolder, std::string* error);

// The replies' latencies of one query and limit within one bin.
struct LatencyBin {
    std::string query;
    int64_t limitUs = 0;
    int64_t bin = 0;  // latency / kLatencyBinUs
    int64_t replies = 0;
    int64_t sumUs = 0;
    double sumSquares = 0;  // µs²
    int64_t maxUs = 0;
};

// A run's replies gathered into bins, one per query, limit and bin.
std::vector<LatencyBin> latencyBinsOf(const Run& run);

// A run as the store keeps it: the run without its replies, the attempt
// the store gave it, and its latencies in bins.
struct StoredRun {
    Run run;
    std::optional<int> attempt;  // none for a run without a unit
    std::vector<LatencyBin> latencies;
};

struct StationOptions {
    // How long a statement waits for another process's write to end.
    std::chrono::milliseconds busyTimeout{5000};
    // Whether open() makes a missing file (else it says there are no records).
    bool make = true;
};

class StationStore {
public:
    // Opens the records at `path` to write, making the file and its
    // tables when they are missing.  A file that cannot be written (a
    // read-only folder or file, another user's file), that is no records
    // database, one of a newer schema, or is corrupt is said in *error.
    static std::unique_ptr<StationStore> open(const std::string& path, std::string* error,
                                              const StationOptions& options = {});
    // Opens existing records only to read them (a report): nothing is made
    // and nothing written.
    static std::unique_ptr<StationStore> openToRead(const std::string& path, std::string* error,
                                                    const StationOptions& options = {});

    // Keeps `run` in one transaction: its row, its steps and its latencies,
    // or nothing.  *attempt (may be null) is then the unit's run count in
    // this database, 1 for its first; 0 for a run without a unit.
    bool keep(const Run& run, int* attempt, std::string* error);

    // The oldest runs not yet pushed: at most `most`, and beyond the first
    // no more than about `bytes` of records.
    bool pending(std::size_t most, std::size_t bytes, std::vector<StoredRun>* runs, std::string* error);
    bool pendingCount(std::size_t* count, std::string* error);
    // Marks runs as in the fleet's database since `atMs`.
    bool markPushed(const std::vector<std::string>& runIds, int64_t atMs, std::string* error);

    SqliteDatabase& database() { return *db_; }
    const std::string& name() const { return db_->name(); }

private:
    explicit StationStore(std::unique_ptr<SqliteDatabase> db) : db_(std::move(db)) {}
    static std::unique_ptr<StationStore> openFile(const std::string& path, bool writing, const StationOptions& options,
                                                  std::string* error);
    bool prepare(bool writing, std::chrono::milliseconds busyTimeout, std::string* error);

    std::unique_ptr<SqliteDatabase> db_;
};

}  // namespace records

#endif
