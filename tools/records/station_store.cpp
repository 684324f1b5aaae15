/*
 * Finds, opens and prepares the station's SQLite file, then stores runs in it and reads them back
 * for pushing. Both public ways of opening go through openFile(), which checks the file through a
 * descriptor of its own, lets SQLite open it, compares the two, and hands the connection to
 * prepare() for journal mode, tables and identity checks. A store reaches the caller only after
 * prepare() has succeeded, so the other methods rely on the tables being there. keep() writes a
 * run with its steps and latency bins, pending() rebuilds runs whose pushed column is NULL, and
 * markPushed() takes them out of that set.
 */
#include "tools/records/station_store.h"

#include "tools/records/schema.h"
#include "base/user_path.h"
#include "base/visible_text.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <tuple>

namespace records {
namespace {

// Applies when openat() creates the file, and the umask can only narrow it. A file that already
// exists keeps the mode it has.
constexpr mode_t kDatabaseMode = 0600;
constexpr mode_t kFolderMode = 0700;
constexpr const char* kStateFolder = "kelvo-check";
constexpr const char* kDatabaseFile = "records.sqlite";

// An empty string becomes SQL NULL, so a run without a unit, station or firmware has no value in
// that column rather than an empty one.
SqlValue textOrNull(const std::string& text) {
    if (text.empty()) return std::monostate{};
    return text;
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // getpwuid_r() returns 0 with a null result when the user has no entry, so the return value
    // and `found` are both tested. The string points into `buffer` and is copied into the returned
    // std::string before the buffer goes away.
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

// Makes each missing folder of the absolute `folder`, 0700.
bool makeFolders(const std::string& folder, std::string* error) {
    // Starts at 1 so that the leading slash never yields an empty name. "/a/b" makes "/a" at the
    // second slash and "/a/b" at the end of the string. EEXIST counts as success, which also
    // covers another process making the same folder at the same moment.
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST) {
            *error = sim::visibleText(part) + ": cannot make the folder: " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// What SQLite is to open for a place that was checked: the name within the
// folder held open, so that the folders on the way are the ones looked at.
std::string sqliteName(const sim::UserPath& place) {
    return "/proc/self/fd/" + std::to_string(place.folder.get()) + "/" + place.name;
}

// Whether SQLite has the very file that `fd` is open on.
bool sameFile(int fd, const SqliteDatabase& db) {
    // Device and inode together identify a file whatever name it was reached by. An empty file
    // name or a failed stat counts as a different file, so doubt ends in refusal.
    struct stat ours {}, theirs {};
    const std::string file = db.fileName();
    return ::fstat(fd, &ours) == 0 && !file.empty() && ::stat(file.c_str(), &theirs) == 0 &&
           ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino;
}

}  // namespace

std::string defaultStationPath(bool makeFolder, std::string* error) {
    std::string state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/') {
        state = xdg;
    } else {
        const std::string home = homeFolder();
        if (home.empty()) {
            *error = "no home folder to keep the records in (HOME is not set); name a database with --db";
            return {};
        }
        state = home + "/.local/state";
    }
    const std::string folder = state + "/" + kStateFolder;
    // Without `makeFolder` the path is put together from the environment alone, and nothing is
    // said about whether it exists.
    if (makeFolder && !makeFolders(folder, error)) return {};
    return folder + "/" + kDatabaseFile;
}

std::vector<LatencyBin> latencyBinsOf(const Run& run) {
    std::map<std::tuple<std::string, int64_t, int64_t>, LatencyBin> bins;
    for (const StepRun& step : run.steps)
        for (const ReplyFigure& reply : step.replies) {
            // A reply without a latency goes into no bin, so the bins' reply counts can add up to
            // less than the run's replies.
            if (!reply.latencyUs) continue;
            const int64_t us = *reply.latencyUs;
            // The first reply of a query, limit and bin creates a zeroed entry and later ones add
            // to it. The tuple key also fixes the order of the result: by query, then limit, then
            // bin.
            LatencyBin& b = bins[{reply.query, reply.limitUs, us / kLatencyBinUs}];
            b.query = reply.query;
            b.limitUs = reply.limitUs;
            b.bin = us / kLatencyBinUs;
            b.replies += 1;
            b.sumUs += us;
            // Count, sum and sum of squares are enough to get mean and spread later without the
            // single replies, and they can be added across runs. Replies of 300 and 500 µs in one
            // bin give replies 2, sumUs 800, sumSquares 340000 and maxUs 500. The square is taken
            // in double, as int64_t could overflow.
            b.sumSquares += double(us) * double(us);
            if (us > b.maxUs) b.maxUs = us;
        }
    std::vector<LatencyBin> out;
    out.reserve(bins.size());
    // Moving the bin out leaves the map's key intact, since the key holds its own copy of the
    // query.
    for (auto& [key, bin] : bins) out.push_back(std::move(bin));
    return out;
}

std::unique_ptr<StationStore> StationStore::open(const std::string& path, std::string* error,
                                                 const StationOptions& options) {
    return openFile(path, true, options, error);
}

std::unique_ptr<StationStore> StationStore::openToRead(const std::string& path, std::string* error,
                                                       const StationOptions& options) {
    return openFile(path, false, options, error);
}

std::unique_ptr<StationStore> StationStore::openFile(const std::string& path, bool writing,
                                                     const StationOptions& options, std::string* error) {
    sim::UserPath place;
    // resolveUserPath() fills `place`, whose open folder descriptor is used for openat() and for
    // the name given to SQLite. `place` therefore has to outlive both.
    if (!sim::resolveUserPath(path, &place, error)) return nullptr;
    const std::string named = sim::nameForMessage(path, place);
    const std::string notRecords = writing ? ", not a place for records" : ", not records";
    auto refuse = [&](const std::string& why) -> std::unique_ptr<StationStore> {
        *error = why;
        return nullptr;
    };
    if (writing)
        if (const std::string why = sim::writeTargetProblem(place); !why.empty()) return refuse(named + " " + why + notRecords);
    // To write, the file is made (or found) here rather than by SQLite:
    // 0600, and never through a link or onto a FIFO that appeared since the
    // look above.  To read, it is only looked at.
    const int flags = writing ? O_RDWR | (options.make ? O_CREAT : 0) | O_NONBLOCK | O_NOCTTY : O_PATH;
    // The name is looked up inside the folder already held open, so renaming a folder on the way
    // cannot redirect it. For reading, O_PATH gives a descriptor that serves fstat() but no reads,
    // and opening it does not block on a FIFO.
    sim::FileDescriptor fd(::openat(place.folder.get(), place.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, kDatabaseMode));
    if (fd.get() < 0) {
        if (errno == ENOENT) return refuse(named + ": no records there (no such file)");
        if (errno == ELOOP) return refuse(named + " is a symbolic link, put there meanwhile; it is not followed");
        if (errno == ENXIO) return refuse(named + " is a FIFO" + notRecords);
        return refuse(place.shown + ": cannot be " + (writing ? "written (" : "read (") + std::strerror(errno) + ")");
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return refuse(place.shown + ": " + std::strerror(errno));
    // This also catches a symbolic link when reading: O_PATH with O_NOFOLLOW opens the link itself
    // instead of failing with ELOOP, and a link is not a regular file.
    if (!S_ISREG(st.st_mode)) return refuse(named + " is " + sim::describeFileType(st.st_mode) + notRecords);
    // Ownership matters for writing only; another user's records may still be opened for a report
    // if the permissions allow it.
    if (writing && st.st_uid != ::geteuid())
        return refuse(named + " is another user's file (uid " + std::to_string(st.st_uid) + ")" + notRecords);
    if (const std::string why = sim::pseudoFileSystemProblem(fd.get()); !why.empty())
        return refuse(named + " " + why + notRecords);
    // SQLITE_OPEN_CREATE is not among the flags, because a file to be written was already made
    // above with its mode. SQLITE_OPEN_NOMUTEX leaves the connection without a lock of its own, so
    // one store must not be used by two threads at once.
    auto db = SqliteDatabase::open(sqliteName(place),
                                   (writing ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX,
                                   place.shown, options.busyTimeout, error);
    if (!db) return nullptr;
    // Compared while `fd` is still open: the descriptor keeps the inode in use, so its number
    // cannot be given to a new file in the meantime.
    if (!sameFile(fd.get(), *db)) return refuse(named + " changed while it was opened; try again");
    // Closed before SQLite takes its first lock: closing any descriptor of
    // a file drops every POSIX lock this process holds on it.
    fd = sim::FileDescriptor();
    // SQLite may fall back to a read-only connection when read-write access is refused, and still
    // report success. Asking here gives a clear message now instead of a failure at the first
    // write.
    if (writing && sqlite3_db_readonly(db->handle(), "main") == 1)
        return refuse(place.shown + ": cannot be written (read-only)");
    std::unique_ptr<StationStore> store(new StationStore(std::move(db)));
    if (!store->prepare(writing, options.busyTimeout, error)) return nullptr;
    return store;
}

bool StationStore::prepare(bool writing, std::chrono::milliseconds busyTimeout, std::string* error) {
    SqliteDatabase& db = *db_;
    const std::string& shown = db.name();
    if (writing) {
        // The first statement reads the file's header: a file that is no
        // database is said here.
        // Turning a new database to WAL fails at once, without waiting, while
        // another process does the same: it is tried again for as long as a
        // lock is waited for.
        std::string mode;
        // The steady clock keeps the wait the same length when the wall clock is set. An error
        // other than busy ends the loop at once.
        const auto until = std::chrono::steady_clock::now() + busyTimeout;
        while (!db.query("PRAGMA journal_mode = WAL", {}, [&](const SqlRow& r) { mode = r.text(0); }, error)) {
            if (!db.busy() || std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (mode != "wal") {
            *error = shown + ": cannot be shared by several processes (its journal stays '" + mode + "', not WAL)";
            return false;
        }
        // A run once said to be kept is on the disk, power cut or not.
        if (!db.exec("PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON", error)) return false;
    }
    int64_t version = 0, application = 0;
    if (!db.number("PRAGMA user_version", {}, &version, error)) return false;
    // A fresh SQLite file has user_version 0, which here means that the tables are still to be
    // made. A reader skips this block and is told below that the database is empty.
    if (version == 0 && writing) {
        SqliteTransaction made(db);
        if (!made.begin(error)) return false;
        // Another process may have made the tables meanwhile.
        if (!db.number("PRAGMA user_version", {}, &version, error)) return false;
        if (version == 0) {
            // Version 0 is also what many unrelated databases carry, so any existing schema entry
            // stops the tables from being added to someone else's file.
            int64_t tables = 0;
            if (!db.number("SELECT COUNT(*) FROM sqlite_schema", {}, &tables, error)) return false;
            if (tables > 0) {
                *error = shown + " is a database of something else, not records";
                return false;
            }
            // Tables, application id and version are committed together, so another process sees
            // either an empty database or a complete one, never tables without their version.
            if (!db.exec(kSqliteSchema, error) ||
                !db.exec("PRAGMA application_id = " + std::to_string(kApplicationId) +
                             "; PRAGMA user_version = " + std::to_string(kSchemaVersion),
                         error) ||
                !made.commit(error))
                return false;
            version = kSchemaVersion;
        } else if (!made.commit(error)) {
            return false;
        }
    }
    if (!db.number("PRAGMA application_id", {}, &application, error)) return false;
    if (version == 0 && application == 0) {
        *error = shown + " holds no records (an empty database)";
        return false;
    }
    // Checked before the version, because a version number means something only in a database that
    // carries this application id.
    if (application != kApplicationId) {
        *error = shown + " is a database of something else, not records";
        return false;
    }
    if (version > kSchemaVersion) {
        *error = shown + " holds records of a newer schema (" + std::to_string(version) + "; this program knows " +
                 std::to_string(kSchemaVersion) + ")";
        return false;
    }
    return true;
}

bool StationStore::keep(const Run& run, int* attempt, std::string* error) {
    // The run is checked before the transaction begins, so a bad one never takes the write lock.
    if (const auto why = runProblem(run)) {
        *error = db_->name() + ": the run is not kept: " + *why;
        return false;
    }
    SqliteDatabase& db = *db_;
    auto fail = [&](const std::string& why) {
        *error = why + " (the run is not kept)";
        return false;
    };
    std::string why;
    SqliteTransaction transaction(db);
    if (!transaction.begin(&why)) return fail(why);
    int64_t count = 0;
    // Counted inside the transaction that inserts the row, so two processes keeping the same unit
    // cannot arrive at the same number. With two earlier runs the count is 2 and this one becomes
    // attempt 3.
    if (!run.unit.empty() && !db.number("SELECT COUNT(*) FROM runs WHERE unit = $1", {run.unit}, &count, &why))
        return fail(why);
    SqlValue attemptValue;
    if (!run.unit.empty()) attemptValue = count + 1;
    // The pushed column is not named here; it is the one pending() tests for NULL and markPushed()
    // fills in.
    if (!db.query("INSERT INTO runs (run_id, unit, station, operator, phase, started, ended, outcome, attempt, "
                  "firmware, tool_version, plan, record) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)",
                  {run.runId, textOrNull(run.unit), textOrNull(run.station), textOrNull(run.operatorName),
                   std::string(phaseWord(run.phase)), run.startedMs, run.endedMs, std::string(outcomeWord(run.outcome)),
                   attemptValue, textOrNull(run.firmware), run.toolVersion, run.plan, run.record},
                  nullptr, &why))
        return fail(why);
    for (const StepRun& step : run.steps)
        if (!db.query("INSERT INTO steps (run_id, number, step_id, outcome, reason) VALUES ($1, $2, $3, $4, $5)",
                      {run.runId, int64_t(step.number), step.id, std::string(outcomeWord(step.outcome)),
                       textOrNull(reasonWord(step.reason))},
                      nullptr, &why))
            return fail(why);
    for (const LatencyBin& b : latencyBinsOf(run))
        if (!db.query("INSERT INTO latencies (run_id, query, limit_us, bin, replies, sum_us, sum_sq, max_us) "
                      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                      {run.runId, b.query, b.limitUs, b.bin, b.replies, b.sumUs, b.sumSquares, b.maxUs}, nullptr, &why))
            return fail(why);
    if (!transaction.commit(&why)) return fail(why);
    // Set after the commit, so a caller never gets an attempt number for a run that was not kept.
    if (attempt) *attempt = run.unit.empty() ? 0 : int(count + 1);
    return true;
}

bool StationStore::pending(std::size_t most, std::size_t bytes, std::vector<StoredRun>* runs, std::string* error) {
    runs->clear();
    SqliteDatabase& db = *db_;
    std::size_t taken = 0;
    const bool read = db.query(
        "SELECT run_id, unit, station, operator, phase, started, ended, outcome, attempt, firmware, tool_version, "
        "plan, record FROM runs WHERE pushed IS NULL ORDER BY started, run_id LIMIT $1",
        {int64_t(most)},
        [&](const SqlRow& r) {
            // The limit is tested before a run is added, so the one that crosses it is still
            // taken. With `bytes` 100 and records of 60 each, two runs are returned and the third
            // is left. The first is taken whatever its size, or one large record would block all
            // those behind it. Later rows are still visited but ignored.
            if (!runs->empty() && taken >= bytes) return;
            StoredRun s;
            Run& run = s.run;
            run.runId = r.text(0);
            run.unit = r.text(1);
            run.station = r.text(2);
            run.operatorName = r.text(3);
            // A word this program does not know does not fail the read: an unknown phase becomes
            // kProd and an unknown outcome kError. The steps below fall back to kNotRun and kNone
            // in the same way.
            run.phase = phaseNamed(r.text(4)).value_or(Phase::kProd);
            run.startedMs = r.integer(5);
            run.endedMs = r.integer(6);
            run.outcome = runOutcomeNamed(r.text(7)).value_or(RunOutcome::kError);
            if (!r.isNull(8)) s.attempt = int(r.integer(8));
            run.firmware = r.text(9);
            run.toolVersion = r.text(10);
            run.plan = r.text(11);
            run.record = r.text(12);
            taken += run.record.size();
            runs->push_back(std::move(s));
        },
        error);
    if (!read) return false;
    // Steps and bins are fetched once the list of runs is complete. If a query fails here, *runs
    // is left partly filled, so it is to be used only when the result is true.
    for (StoredRun& s : *runs) {
        if (!db.query("SELECT number, step_id, outcome, reason FROM steps WHERE run_id = $1 ORDER BY number",
                      {s.run.runId},
                      [&](const SqlRow& r) {
                          StepRun step;
                          step.number = int(r.integer(0));
                          step.id = r.text(1);
                          step.outcome = stepOutcomeNamed(r.text(2)).value_or(StepOutcome::kNotRun);
                          step.reason = reasonNamed(r.text(3)).value_or(Reason::kNone);
                          s.run.steps.push_back(std::move(step));
                      },
                      error) ||
            !db.query("SELECT query, limit_us, bin, replies, sum_us, sum_sq, max_us FROM latencies WHERE run_id = $1 "
                      "ORDER BY query, limit_us, bin",
                      {s.run.runId},
                      [&](const SqlRow& r) {
                          // The values are matched by position, so the order of the columns in the
                          // SELECT has to stay that of LatencyBin's fields.
                          s.latencies.push_back({std::string(r.text(0)), r.integer(1), r.integer(2), r.integer(3),
                                                 r.integer(4), r.real(5), r.integer(6)});
                      },
                      error))
            return false;
    }
    return true;
}

bool StationStore::pendingCount(std::size_t* count, std::string* error) {
    int64_t n = 0;
    if (!db_->number("SELECT COUNT(*) FROM runs WHERE pushed IS NULL", {}, &n, error)) return false;
    *count = std::size_t(n);
    return true;
}

// The ids are marked in one transaction, so a failure part way does not leave some of them
// committed. An id that matches no row changes nothing and is no error, and one marked before gets
// the new time.
bool StationStore::markPushed(const std::vector<std::string>& runIds, int64_t atMs, std::string* error) {
    SqliteTransaction transaction(*db_);
    if (!transaction.begin(error)) return false;
    for (const std::string& id : runIds)
        if (!db_->query("UPDATE runs SET pushed = $1 WHERE run_id = $2", {atMs, id}, nullptr, error)) return false;
    return transaction.commit(error);
}

}  // namespace records
