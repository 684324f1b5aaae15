// The station's SQLite store: every run whole or absent, attempts counted
// in the write's own transaction, several processes at once, and every
// database that cannot take a run said so.
#include "tests/records/child_process.h"
#include "tests/records/sample_runs.h"
#include "tests/records/temp_folder.h"
#include "tools/records/schema.h"
#include "tools/records/station_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace {

using namespace records;
using namespace records_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

StationOptions waiting(std::chrono::milliseconds busy) {
    StationOptions o;
    o.busyTimeout = busy;
    return o;
}

// A failed open is reported here without stopping the test, and null is returned, so callers
// assert the pointer before using it.
std::unique_ptr<StationStore> openStore(const fs::path& path, const StationOptions& options = {}) {
    std::string error;
    auto store = StationStore::open(path, &error, options);
    EXPECT_TRUE(store) << error;
    return store;
}

// Starts from -1, which no COUNT yields, so a failed query cannot pass for an expected 0.
int64_t count(StationStore& store, const std::string& sql, const std::vector<SqlValue>& params = {}) {
    int64_t n = -1;
    std::string error;
    EXPECT_TRUE(store.database().number(sql, params, &n, &error)) << error;
    return n;
}

// Attempts are counted per unit whatever the outcome: the failed run of U-1 takes attempt 1 and
// its two passes 2 and 3, while U-2 starts at 1 again.
TEST(StationStore, CountsEachUnitsAttemptsAndKeepsEveryPartOfARun) {
    TempFolder dir;
    auto store = openStore(dir.path() / "records.sqlite");
    ASSERT_TRUE(store);
    std::vector<int> attempts;
    std::string error;
    for (RunOutcome outcome : {RunOutcome::kFail, RunOutcome::kPass, RunOutcome::kPass}) {
        int attempt = 0;
        ASSERT_TRUE(store->keep(Sample("U-1").outcome(outcome), &attempt, &error)) << error;
        attempts.push_back(attempt);
    }
    int other = 0;
    ASSERT_TRUE(store->keep(Sample("U-2"), &other, &error)) << error;
    // Starts at -1 so that the 0 expected below must have been written by keep. A run without a
    // unit has no attempt, which the table holds as NULL.
    int none = -1;
    ASSERT_TRUE(store->keep(Sample(""), &none, &error)) << error;
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(other, 1);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM runs WHERE unit = $1", {std::string("U-1")}), 3);
    EXPECT_EQ(count(*store, "SELECT MAX(attempt) FROM runs WHERE unit = $1", {std::string("U-1")}), 3);
    EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM runs WHERE unit IS NULL AND attempt IS NULL"), 1);

    // Read back as a push sends it: the steps and the latencies in bins.
    records::Run run = Sample("U-3").outcome(RunOutcome::kFail).steps(4).fails(3, Reason::kLate)
                           .fails(4, Reason::kMissing).latency(4250);
    run.steps[1].replies.push_back({"T?P", 4299, 1'000'000});  // same bin as 4250
    run.steps[1].replies.push_back({"T?P", 61'000, 1'000'000});
    ASSERT_TRUE(store->keep(run, nullptr, &error)) << error;
    std::vector<StoredRun> pending;
    ASSERT_TRUE(store->pending(100, 1 << 20, &pending, &error)) << error;
    ASSERT_EQ(pending.size(), 6u);
    const StoredRun& back = pending.back();
    EXPECT_EQ(back.run.runId, run.runId);
    EXPECT_EQ(back.run.record, run.record);
    EXPECT_EQ(back.run.plan, planOf(run.steps));
    EXPECT_EQ(back.attempt, 1);
    ASSERT_EQ(back.run.steps.size(), 4u);
    EXPECT_EQ(back.run.steps[2].id, sampleStepId(3));
    EXPECT_EQ(back.run.steps[2].reason, Reason::kLate);
    EXPECT_EQ(back.run.steps[3].outcome, StepOutcome::kFail);
    std::map<std::pair<std::string, int64_t>, LatencyBin> bins;
    for (const LatencyBin& b : back.latencies) bins[{b.query, b.bin}] = b;
    ASSERT_EQ(bins.size(), 3u);  // ?V 42, T?P 42 (three replies), T?P 610; the missing reply has no latency
    // Steps 2 and 3 give 4250 each and the added reply 4299, so the sum is 12799. Step 1 asked ?V
    // and so has a bin of its own.
    const LatencyBin& shared = bins[{"T?P", 42}];
    EXPECT_EQ(shared.replies, 3);
    EXPECT_EQ(shared.sumUs, 4250 + 4250 + 4299);
    EXPECT_DOUBLE_EQ(shared.sumSquares, 4250.0 * 4250 * 2 + 4299.0 * 4299);
    EXPECT_EQ(shared.maxUs, 4299);
    EXPECT_EQ((bins[{"T?P", 610}].replies), 1);

    std::size_t waiting = 0;
    ASSERT_TRUE(store->markPushed({pending[0].run.runId, pending[1].run.runId}, 1, &error)) << error;
    ASSERT_TRUE(store->pendingCount(&waiting, &error)) << error;
    EXPECT_EQ(waiting, 4u);
}

// Each case spoils one field of an otherwise good run. The first five expect a message about that
// field, while the broken JSON expects SQLite's own CHECK failure, so that refusal comes from the
// database write itself.
TEST(StationStore, RefusesARunThatNoDatabaseCouldGiveBackAsItWas) {
    TempFolder dir;
    auto store = openStore(dir.path() / "records.sqlite");
    ASSERT_TRUE(store);
    struct Case {
        const char* name;
        void (*spoil)(records::Run&);
        const char* saying;
    };
    const Case cases[] = {
        {"no run id", [](records::Run& r) { r.runId = "not-a-uuid"; }, "no run id"},
        {"a unit that is no UTF-8", [](records::Run& r) { r.unit = "U\xff"; }, "unit is no UTF-8"},
        {"a NUL in the operator", [](records::Run& r) { r.operatorName = std::string("a\0b", 3); }, "operator is no UTF-8"},
        {"an end before the start", [](records::Run& r) { r.endedMs = r.startedMs - 1; }, "ends before it starts"},
        {"steps out of order", [](records::Run& r) { r.steps[1].number = 1; }, "not numbered in order"},
        {"a record that is no JSON", [](records::Run& r) { r.record = "{\"unit\": "; }, "CHECK constraint failed"},
    };
    for (const Case& c : cases) {
        records::Run run = Sample("U-1");
        c.spoil(run);
        std::string error;
        EXPECT_FALSE(store->keep(run, nullptr, &error)) << c.name;
        EXPECT_NE(error.find(c.saying), std::string::npos) << c.name << ": " << error;
    }
    // None of them left anything behind.
    EXPECT_EQ(count(*store, "SELECT (SELECT COUNT(*) FROM runs) + (SELECT COUNT(*) FROM steps)"), 0);
}

// A database that cannot take the run: said, never silent, and nothing
// half-kept.  Each case runs in a child process of its own: as nobody where
// permissions must bind (root ignores them), under a file size limit for a
// full disk.
struct Unwritable {
    const char* name;
    // Makes the obstacle in `dir`; returns the database's path.
    std::string (*prepare)(const fs::path& dir);
    ChildLimits limits;
    const char* saying;
};

// GoogleTest finds this by the argument's type and prints the case's name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const Unwritable& c, std::ostream* os) { *os << c.name; }

void makeRecords(const fs::path& path) {
    std::string error;
    auto store = StationStore::open(path, &error);
    if (!store) ADD_FAILURE() << error;
}

// A child that runs as nobody has to own the files, or ownership would stop it instead of the mode
// bits under test. Only root may give files away, so for another user this does nothing.
void giveToNobody(const fs::path& path) {
    if (::geteuid() == 0 && ::chown(path.c_str(), nobodyUid(), nobodyGid()) != 0) ADD_FAILURE() << path;
}

// Goes around StationStore to put a file into a state that the store would not make. An ASSERT
// here leaves only this function, not the calling test.
void sqliteExec(const fs::path& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

const Unwritable kUnwritable[] = {
    {"a read-only folder",
     [](const fs::path& dir) {
         const fs::path folder = dir / "read-only";
         fs::create_directory(folder);
         // mkdtemp makes the outer folder for its owner alone, so nobody could not even reach the
         // inner one unless both are handed over.
         giveToNobody(dir);
         giveToNobody(folder);
         fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
         return (folder / "records.sqlite").string();
     },
     asNobody(), "cannot be written (Permission denied)"},
    {"records in a read-only folder",
     [](const fs::path& dir) {
         const fs::path folder = dir / "read-only";
         fs::create_directory(folder);
         // The database is made while the folder can still be written; after the mode change below
         // a plain user could not create it.
         makeRecords(folder / "records.sqlite");
         giveToNobody(dir);
         giveToNobody(folder);
         giveToNobody(folder / "records.sqlite");
         // The file itself stays writable, but SQLite has to create its journal beside it, which a
         // folder without the write bit does not allow.
         fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
         return (folder / "records.sqlite").string();
     },
     asNobody(), "attempt to write a readonly database (the file or its folder"},
    {"a read-only file",
     [](const fs::path& dir) {
         const fs::path file = dir / "records.sqlite";
         makeRecords(file);
         giveToNobody(dir);
         giveToNobody(file);
         fs::permissions(file, fs::perms::owner_read);
         return file.string();
     },
     asNobody(), "cannot be written (Permission denied)"},
    {"a full disk",
     [](const fs::path& dir) { return (dir / "records.sqlite").string(); },
     fileLimit(256 * 1024), "File too large|could not be written|database or disk is full"},
    {"a corrupt file",
     [](const fs::path& dir) {
         const fs::path file = dir / "records.sqlite";
         // Equal bytes lack the header that an SQLite file starts with. The temporary stream is
         // closed, and so flushed, at the end of the statement.
         std::ofstream(file) << std::string(8192, '\x5a');
         return file.string();
     },
     {}, "file is not a database"},
    {"another program's database",
     [](const fs::path& dir) {
         const fs::path file = dir / "records.sqlite";
         sqliteExec(file, "CREATE TABLE accounts (name TEXT)");
         return file.string();
     },
     {}, "a database of something else"},
    {"records of a newer schema",
     [](const fs::path& dir) {
         const fs::path file = dir / "records.sqlite";
         makeRecords(file);
         // SQLite leaves user_version to the application. The tables are the current ones, so only
         // the version can cause the refusal.
         sqliteExec(file, "PRAGMA user_version = 99");
         return file.string();
     },
     {}, "newer schema (99"},
    {"a FIFO",
     [](const fs::path& dir) {
         // Opening a FIFO just for reading blocks until a writer comes, so the kind of file has to
         // be found out without such an open.
         const fs::path file = dir / "records.sqlite";
         ::mkfifo(file.c_str(), 0600);
         return file.string();
     },
     {}, "is a FIFO, not a place for records"},
    {"a kernel pseudo-file", [](const fs::path&) { return std::string("/proc/self/comm"); }, {},
     "kernel pseudo-file system"},
};

// Whether `text` holds one of the '|'-separated `phrases`.
bool saysOneOf(const std::string& text, const std::string& phrases) {
    // For "a|b" the first turn has at 0 and bar 1, the second at 2 and bar 3; then at is 4, past
    // the size of 3. An empty phrase is found in any text.
    for (std::size_t at = 0; at <= phrases.size();) {
        const std::size_t bar = std::min(phrases.find('|', at), phrases.size());
        if (text.find(phrases.substr(at, bar - at)) != std::string::npos) return true;
        at = bar + 1;
    }
    return false;
}

class UnwritableDatabase : public ::testing::TestWithParam<Unwritable> {};

TEST_P(UnwritableDatabase, IsSaidAndKeepsNothing) {
    const Unwritable& c = GetParam();
    TempFolder dir;
    const std::string path = c.prepare(dir.path());
    const ChildResult result = inChild(
        [&](std::string* say) {
            std::string error;
            auto store = StationStore::open(path, &error);
            // Opening or keeping may be the one to fail, and either counts. The padding of 512 KiB
            // is twice the file limit of the full-disk case.
            if (store && store->keep(Sample("U-1").padded(512 * 1024), nullptr, &error)) return 0;
            *say = error;
            return 2;
        },
        c.limits, 30s);
    EXPECT_EQ(result.status, 2) << result.said;
    EXPECT_TRUE(saysOneOf(result.said, c.saying)) << result.said;
    // Where the file is a records database, it holds no part of the run.
    std::string error;
    if (auto reader = StationStore::openToRead(path, &error)) {
        EXPECT_EQ(count(*reader, "SELECT (SELECT COUNT(*) FROM runs) + (SELECT COUNT(*) FROM steps)"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableDatabase, ::testing::ValuesIn(kUnwritable));

TEST(StationStore, ALockHeldBeyondTheWaitIsSaid) {
    TempFolder dir;
    const fs::path path = dir.path() / "records.sqlite";
    makeRecords(path);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would take none until its first
    // statement.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The store is opened while the lock is held, so opening an existing records database has to
    // succeed without the write lock.
    auto store = openStore(path, waiting(300ms));
    ASSERT_TRUE(store);
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(store->keep(Sample("U-1"), nullptr, &error));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms) << "it did not wait for the lock";
    EXPECT_NE(error.find("database is locked (by another process"), std::string::npos) << error;
    // Once the lock is let go, the same store keeps runs again.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_TRUE(store->keep(Sample("U-1"), nullptr, &error)) << error;
}

// A run of many steps, so that a write takes long enough to be killed in.
records::Run bigRun(int index) {
    // The unit repeats every seven runs, index 7 giving U-0 again, so attempts above 1 occur. A
    // new writer starts at index 0 and goes on with units that earlier writers have used.
    return Sample("U-" + std::to_string(index % 7)).steps(400).padded(64 * 1024);
}

// The last check compares three numbers per unit: attempts 1, 2, 4 have a count of 3 but a highest
// of 4, and 1, 3, 3 have only two distinct values.
TEST(StationStore, AWriterKilledMidwayLeavesNoPartOfItsRun) {
    TempFolder dir;
    const fs::path path = dir.path() / "records.sqlite";
    makeRecords(path);
    // The writer says each run it has kept; it is killed a moment after one
    // (a different moment each round), while it writes the next.
    for (int round = 0; round < 8; ++round) {
        int kept[2];
        ASSERT_EQ(::pipe(kept), 0);
        const pid_t writer = startChild([&] {
            ::close(kept[0]);
            std::string error;
            auto store = StationStore::open(path, &error);
            for (int i = 0; store; ++i) {
                if (!store->keep(bigRun(i), nullptr, &error)) return 1;
                // The byte goes out after keep has returned true, so each one the parent reads
                // stands for a run fully kept.
                if (::write(kept[1], "k", 1) != 1) return 3;
            }
            return 2;
        });
        ::close(kept[1]);
        char said = 0;
        // Waits for one to three runs, by round: 1, 2, 3, 1 and so on. As the parent has closed
        // its write end, a writer that dies early gives end of file instead of a read that hangs.
        for (int i = 0; i <= round % 3; ++i) ASSERT_EQ(::read(kept[0], &said, 1), 1) << "the writer kept no run";
        std::this_thread::sleep_for(std::chrono::milliseconds(round));
        ::kill(writer, SIGKILL);
        // Any other status means that the writer stopped by itself before the signal reached it.
        EXPECT_EQ(waitChild(writer), 128 + SIGKILL);
        ::close(kept[0]);
    }
    auto store = openStore(path);
    ASSERT_TRUE(store);
    std::string check;
    std::string error;
    // integrity_check gives the one row "ok" or rows naming the problems; joining them lets any
    // further row spoil the comparison.
    ASSERT_TRUE(store->database().query("PRAGMA integrity_check", {}, [&](const SqlRow& r) { check += r.text(0); },
                                        &error))
        << error;
    EXPECT_EQ(check, "ok");
    // The number of runs depends on timing, since a run may be kept without its byte being read.
    // The checks below are therefore relative to this count, and it must not be 0, or they would
    // pass on an empty database.
    const int64_t runs = count(*store, "SELECT COUNT(*) FROM runs");
    EXPECT_GT(runs, 0) << "no writer kept a run before it was killed";
    // Every run that is there has all its steps and its latencies.
    EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM runs r WHERE (SELECT COUNT(*) FROM steps s WHERE s.run_id = r.run_id) "
                            "<> 400 OR NOT EXISTS (SELECT 1 FROM latencies l WHERE l.run_id = r.run_id)"),
              0);
    // The check above starts from the runs, so steps left behind without a run would show only in
    // this total.
    EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM steps"), runs * 400);
    // And the attempts of each unit run 1, 2, 3... without a gap.
    EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM (SELECT unit, COUNT(*) AS n, MAX(attempt) AS m, "
                            "COUNT(DISTINCT attempt) AS d FROM runs GROUP BY unit) WHERE n <> m OR n <> d"),
              0);
}

// Each child process advances its own copy of the samples' start counter, so runs of different
// writers share their start times, and their units overlap too.
TEST(StationStore, SeveralWriterProcessesAtOnceAreAllKept) {
    TempFolder dir;
    const fs::path path = dir.path() / "records.sqlite";
    // 200 runs in all. Each writer's 25 go round the five units five times, so every unit gets 40,
    // from eight processes.
    constexpr int kWriters = 8, kRunsEach = 25, kUnits = 5;
    std::vector<pid_t> writers;
    // Each makes the database itself if it is the first: creation races too.
    for (int w = 0; w < kWriters; ++w)
        writers.push_back(startChild([&, w] {
            std::string error;
            // SQLite lets one writer in at a time, so the eight queue for the lock; the long wait
            // keeps a slow machine from failing the test.
            auto store = StationStore::open(path, &error, waiting(20s));
            if (!store) return 3;
            for (int i = 0; i < kRunsEach; ++i)
                if (!store->keep(Sample("U-" + std::to_string((w + i) % kUnits)).station("station-" + std::to_string(w)),
                                 nullptr, &error))
                    return 1;
            return 0;
        }));
    for (pid_t w : writers) EXPECT_EQ(waitChild(w, 120s), 0);
    // An SQLite connection must not be carried across a fork, so the parent opens its own only
    // after the children are done.
    auto store = openStore(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM runs"), kWriters * kRunsEach);
    // Each unit's attempts are 1 to its count, each once.
    std::string error;
    std::map<std::string, std::vector<int64_t>> attempts;
    // Sorted by attempt, each list can be compared directly with 1 to its length; a gap or a
    // double breaks the match.
    ASSERT_TRUE(store->database().query("SELECT unit, attempt FROM runs ORDER BY unit, attempt", {},
                                        [&](const SqlRow& r) { attempts[std::string(r.text(0))].push_back(r.integer(1)); },
                                        &error))
        << error;
    ASSERT_EQ(attempts.size(), std::size_t(kUnits));
    for (const auto& [unit, list] : attempts) {
        std::vector<int64_t> expected(list.size());
        for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = int64_t(i + 1);
        EXPECT_EQ(list, expected) << unit;
    }
}

TEST(StationStore, TheDefaultPlaceIsTheUsersStateFolderMadePrivate) {
    TempFolder dir;
    const std::string home = (dir.path() / "home").string();
    fs::create_directory(home);
    struct Case {
        const char* xdg;  // null: unset
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, home + "/.local/state/kelvo-check/records.sqlite"},
        {"relative/state", home + "/.local/state/kelvo-check/records.sqlite"},  // only an absolute one counts
        {"", home + "/.local/state/kelvo-check/records.sqlite"},
    };
    const char* oldHome = std::getenv("HOME");
    const char* oldXdg = std::getenv("XDG_STATE_HOME");
    // Copied because a later setenv can invalidate what getenv returned; after that the old
    // pointers only tell whether a variable was set.
    const std::string savedHome = oldHome ? oldHome : "", savedXdg = oldXdg ? oldXdg : "";
    ::setenv("HOME", home.c_str(), 1);
    for (const Case& c : cases) {
        if (c.xdg) ::setenv("XDG_STATE_HOME", c.xdg, 1);
        else ::unsetenv("XDG_STATE_HOME");
        std::string error;
        EXPECT_EQ(defaultStationPath(false, &error), c.expected) << (c.xdg ? c.xdg : "(unset)");
    }
    // This folder does not exist yet, so with true the call has to make it as well as the
    // kelvo-check folder inside.
    const std::string state = (dir.path() / "xdg").string();
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    std::string error;
    const std::string path = defaultStationPath(true, &error);
    EXPECT_EQ(path, state + "/kelvo-check/records.sqlite") << error;
    struct stat st {};
    ASSERT_EQ(::stat((state + "/kelvo-check").c_str(), &st), 0);
    // The mask drops the file type bits, so the permissions must be exactly the owner's alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto store = openStore(path);
    ASSERT_TRUE(store);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    if (oldHome) ::setenv("HOME", savedHome.c_str(), 1);
    // An empty and an unset variable are both saved as "", so the old pointer decides whether to
    // set or unset it.
    if (oldXdg) ::setenv("XDG_STATE_HOME", savedXdg.c_str(), 1);
    else ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
