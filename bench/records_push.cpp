// The records' rates: 10,000 runs of kelvo-check's size pushed from 16
// stations at once to a local PostgreSQL (runs per second), and the
// report's time over 100,000 runs on the station's SQLite and on the
// server (goal: under 2 s).  The server is the tests' own (a cluster in a
// temporary folder), with fsync on as a real one has it.
//
//   records_push [--push-runs N] [--report-runs N]
//
// The pushed runs carry records of a real run's size (52 steps, 62
// replies, 58 KiB); the reported ones have the same steps and replies but
// 2 KiB records, so that 100,000 of them fit on a disk (the report reads no
// record).
#include "tests/records/pg_server.h"
#include "tests/records/sample_runs.h"
#include "tools/records/fleet_store.h"
#include "tools/records/push.h"
#include "tools/records/report.h"
#include "tools/records/station_store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using namespace records;
using namespace records_test;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kStations = 16;
constexpr int kSteps = 52;
constexpr std::size_t kRecordBytes = 58 * 1024;
constexpr std::size_t kSmallRecordBytes = 2 * 1024;
constexpr int kReportRepeats = 3;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A station's day: most units pass at once, one in twelve fails (late,
// wrong or missing replies, on one of a few steps) and mostly passes its
// retest; latencies around 4 ms.
records::Run lineRun(int station, int index, std::size_t recordBytes, int64_t startMs) {
    const int unitIndex = index - index / 13;  // every thirteenth run is a retest of the one before
    const bool retest = index % 13 == 12;
    const std::string unit = "S" + std::to_string(station) + "-" + std::to_string(unitIndex);
    Sample run = Sample(unit)
                     .station("station-" + std::to_string(station))
                     .by(index % 3 ? "ann" : "bob")
                     .firmware(index % 5 ? "KELVO 1.0" : "KELVO 1.1")
                     .at(startMs)
                     .steps(kSteps)
                     .latency(3600 + (index * 37 + station * 11) % 1400)
                     .padded(recordBytes);
    if (!retest && index % 12 == 11) {
        const Reason reasons[] = {Reason::kLate, Reason::kWrong, Reason::kMissing};
        run.outcome(RunOutcome::kFail).fails(10 + index % 7, reasons[index % 3]);
    } else if (retest && index % 2) {
        run.outcome(RunOutcome::kFail).fails(12, Reason::kWrong);
    }
    return run;
}

bool fillStation(StationStore& store, int station, int runs, std::size_t recordBytes, int64_t spanMs) {
    std::string error;
    // Made for the benchmark at disk speed: durability is the stations', not
    // the generator's.
    if (!store.database().exec("PRAGMA synchronous = OFF", &error)) return false;
    for (int i = 0; i < runs; ++i) {
        const int64_t at = kMonday + spanMs * i / std::max(runs, 1) + station * 1000;
        if (!store.keep(lineRun(station, i, recordBytes, at), nullptr, &error)) {
            std::fprintf(stderr, "records_push: %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

int number(int argc, char** argv, const char* option, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], option) == 0) return std::max(1, std::atoi(argv[i + 1]));
    return fallback;
}

double reportSeconds(Database& db, Report* out) {
    std::vector<double> times;
    for (int i = 0; i < kReportRepeats; ++i) {
        const auto start = Clock::now();
        std::string error;
        if (!buildReport(db, {}, out, &error)) {
            std::fprintf(stderr, "records_push: %s\n", error.c_str());
            return -1;
        }
        const std::string json = reportJson(*out), html = reportHtml(*out);
        times.push_back(secondsSince(start));
        if (json.empty() || html.empty()) return -1;
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int pushRuns = number(argc, argv, "--push-runs", 10'000);
    const int reportRuns = number(argc, argv, "--report-runs", 100'000);
    char path[] = "/tmp/zad-bench-records-XXXXXX";
    if (!::mkdtemp(path)) return 1;
    const fs::path folder = path;
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(p, ignored);
        }
    } cleanup{folder};

    PgServer server(true);
    if (!server.ok()) {
        std::fprintf(stderr, "records_push: %s\n", server.problem().c_str());
        return 1;
    }
    std::string error;
    {
        auto db = PostgresDatabase::connect(server.url(), {}, &error);
        if (!db || !makeFleetTables(*db, &error)) {
            std::fprintf(stderr, "records_push: %s\n", error.c_str());
            return 1;
        }
    }

    // ---- the push: 16 stations at once ----
    std::vector<std::unique_ptr<StationStore>> stations;
    for (int s = 0; s < kStations; ++s) {
        stations.push_back(StationStore::open((folder / ("station-" + std::to_string(s) + ".sqlite")).string(), &error));
        const int runs = pushRuns / kStations + (s < pushRuns % kStations ? 1 : 0);
        if (!stations.back() || !fillStation(*stations.back(), s, runs, kRecordBytes, kDay)) return 1;
    }
    std::vector<PushOutcome> outcomes(kStations);
    const auto pushStart = Clock::now();
    std::vector<std::thread> pushers;
    for (int s = 0; s < kStations; ++s)
        pushers.emplace_back([&, s] { outcomes[std::size_t(s)] = pushPending(*stations[std::size_t(s)], server.url(), {}); });
    for (auto& t : pushers) t.join();
    const double pushSeconds = secondsSince(pushStart);
    std::size_t pushed = 0;
    for (const PushOutcome& o : outcomes) {
        if (o.status != PushOutcome::Status::kDone) {
            std::fprintf(stderr, "records_push: %s\n", o.problem.c_str());
            return 1;
        }
        pushed += o.added;
    }
    std::printf("push: %zu runs (%d steps, %zu KiB record each) from %d stations in %.2f s: %.0f runs/s, %.1f MiB/s\n",
                pushed, kSteps, kRecordBytes / 1024, kStations, pushSeconds, double(pushed) / pushSeconds,
                double(pushed) * double(kRecordBytes) / (1 << 20) / pushSeconds);
    stations.clear();

    // ---- the report over many runs: one station's file, then the server ----
    {
        auto db = PostgresDatabase::connect(server.url(), {}, &error);
        if (!db || !db->query("TRUNCATE runs CASCADE", {}, nullptr, &error)) {
            std::fprintf(stderr, "records_push: %s\n", error.c_str());
            return 1;
        }
    }
    const auto fillStart = Clock::now();
    auto big = StationStore::open((folder / "line.sqlite").string(), &error);
    if (!big) return 1;
    for (int s = 0; s < kStations; ++s)
        if (!fillStation(*big, s, reportRuns / kStations + (s < reportRuns % kStations ? 1 : 0), kSmallRecordBytes,
                         30 * kDay))
            return 1;
    PushOptions bulk;
    bulk.batchRuns = 1000;
    bulk.timeouts.statement = std::chrono::seconds(300);
    const PushOutcome copied = pushPending(*big, server.url(), bulk);
    if (copied.status != PushOutcome::Status::kDone) {
        std::fprintf(stderr, "records_push: %s\n", copied.problem.c_str());
        return 1;
    }
    std::printf("made %d runs (%d steps each) in SQLite and on the server in %.1f s\n", reportRuns, kSteps,
                secondsSince(fillStart));
    Report figures;
    const double onSqlite = reportSeconds(big->database(), &figures);
    std::printf("report on SQLite: %zu runs, %zu units, first-pass yield %.3f, final yield %.3f in %.3f s\n",
                figures.overall.runs, figures.overall.units, figures.overall.firstPassYield().value_or(0),
                figures.overall.finalYield().value_or(0), onSqlite);
    ServerTimeouts slow;
    slow.statement = std::chrono::seconds(300);
    auto db = PostgresDatabase::connect(server.url(), slow, &error);
    if (!db) return 1;
    // The server's planner sees the new rows.
    db->query("ANALYZE", {}, nullptr, &error);
    const double onServer = reportSeconds(*db, &figures);
    std::printf("report on PostgreSQL: %zu runs in %.3f s\n", figures.overall.runs, onServer);
    std::printf("records push_runs_per_s %.0f report_sqlite_s %.3f report_postgresql_s %.3f (goal < 2 s over %d runs)\n",
                double(pushed) / pushSeconds, onSqlite, onServer, reportRuns);
    return onSqlite < 0 || onServer < 0 ? 1 : 0;
}
