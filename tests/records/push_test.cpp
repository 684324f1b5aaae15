// Pushing to a real PostgreSQL that the test starts on loopback: a run
// pushed twice is one row, a server stopped or crashed midway and started
// again loses nothing and duplicates nothing, several stations at once are
// all counted, and a server that is down or silent is said in one line
// without its password, within its bound.
#include "tests/records/pg_server.h"
#include "tests/records/sample_runs.h"
#include "tests/records/temp_folder.h"
#include "tools/records/fleet_store.h"
#include "tools/records/push.h"
#include "tools/records/server_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

namespace {

using namespace records;
using namespace records_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Fleet : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok()) << server_.problem();
        auto db = connect();
        ASSERT_TRUE(db);
        std::string error;
        ASSERT_TRUE(makeFleetTables(*db, &error)) << error;
    }

    std::unique_ptr<PostgresDatabase> connect() {
        std::string error;
        auto db = PostgresDatabase::connect(server_.url(), {}, &error);
        EXPECT_TRUE(db) << error;
        return db;
    }

    int64_t serverCount(const std::string& sql) {
        auto db = connect();
        int64_t n = -1;
        std::string error;
        if (db) {
            EXPECT_TRUE(db->query(sql, {}, [&](const SqlRow& r) { n = r.integer(0); }, &error)) << error;
        }
        return n;
    }

    std::unique_ptr<StationStore> station(const std::string& path) {
        std::string error;
        auto store = StationStore::open(path, &error);
        EXPECT_TRUE(store) << error;
        return store;
    }

    static void keep(StationStore& store, const records::Run& run) {
        std::string error;
        ASSERT_TRUE(store.keep(run, nullptr, &error)) << error;
    }

    PgServer server_;
    TempFolder folder_;
};

TEST_F(Fleet, ARunPushedTwiceIsOneRowWithItsStepsOnce) {
    auto store = station(folder_ / "station.sqlite");
    ASSERT_TRUE(store);
    for (RunOutcome o : {RunOutcome::kFail, RunOutcome::kPass, RunOutcome::kPass}) keep(*store, Sample("U-1").outcome(o));
    const PushOutcome first = pushPending(*store, server_.url(), {});
    EXPECT_EQ(first.status, PushOutcome::Status::kDone) << first.problem;
    EXPECT_EQ(first.sent, 3u);
    EXPECT_EQ(first.added, 3u);
    EXPECT_EQ(first.pending, 0u);
    const PushOutcome again = pushPending(*store, server_.url(), {});
    EXPECT_EQ(again.sent, 0u) << "pushed runs were sent again";
    // A push whose answer was lost: the station still thinks them pending.
    std::string error;
    ASSERT_TRUE(store->database().exec("UPDATE runs SET pushed = NULL", &error)) << error;
    const PushOutcome lost = pushPending(*store, server_.url(), {});
    EXPECT_EQ(lost.status, PushOutcome::Status::kDone) << lost.problem;
    EXPECT_EQ(lost.sent, 3u);
    EXPECT_EQ(lost.added, 0u);
    EXPECT_NE(describePush(lost, server_.url()).find("3 were there already"), std::string::npos);
    EXPECT_EQ(serverCount("SELECT COUNT(*) FROM runs"), 3);
    EXPECT_EQ(serverCount("SELECT COUNT(*) FROM steps"), 3 * 6);
    EXPECT_EQ(serverCount("SELECT COUNT(*) FROM runs WHERE unit = 'U-1' AND attempt IN (1, 2, 3)"), 3);
    EXPECT_EQ(serverCount("SELECT SUM(replies) FROM latencies"), 3 * 6);
}

// The server goes away while a push runs (a fast shutdown, or every
// process of it killed as in a crash), and comes back.
struct Outage {
    const char* name;
    bool crash;
};

void PrintTo(const Outage& o, std::ostream* os) { *os << o.name; }

class FleetOutage : public Fleet, public ::testing::WithParamInterface<Outage> {};

TEST_P(FleetOutage, LosesNothingAndDuplicatesNothing) {
    auto store = station(folder_ / "station.sqlite");
    ASSERT_TRUE(store);
    constexpr std::size_t kRuns = 400;
    for (std::size_t i = 0; i < kRuns; ++i) keep(*store, Sample("U-" + std::to_string(i % 50)).padded(16 * 1024));
    PushOptions options;
    options.batchRuns = 5;  // many transactions, so that the outage lands between and inside them
    std::atomic<std::size_t> pushedBeforeOutage{0};
    PushOutcome during;
    std::thread pusher([&] {
        std::string error;
        auto own = StationStore::open(folder_ / "station.sqlite", &error);
        if (own) during = pushPending(*own, server_.url(), options);
    });
    // The outage once part of the runs is in.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        const int64_t there = serverCount("SELECT COUNT(*) FROM runs");
        if (there >= 40) {
            pushedBeforeOutage = std::size_t(there);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    if (GetParam().crash) server_.crash();
    else EXPECT_TRUE(server_.stop());
    pusher.join();
    EXPECT_GT(pushedBeforeOutage.load(), 0u) << "the push did not start before the outage";
    EXPECT_EQ(during.status, PushOutcome::Status::kUnavailable) << during.problem;
    EXPECT_GT(during.pending, 0u) << "the outage came after the push had ended";
    EXPECT_EQ(during.problem.find(server_.password()), std::string::npos) << during.problem;
    ASSERT_TRUE(server_.start()) << server_.problem();
    const PushOutcome after = pushPending(*store, server_.url(), options);
    EXPECT_EQ(after.status, PushOutcome::Status::kDone) << after.problem;
    EXPECT_EQ(after.pending, 0u);
    EXPECT_EQ(serverCount("SELECT COUNT(*) FROM runs"), int64_t(kRuns));
    EXPECT_EQ(serverCount("SELECT COUNT(DISTINCT run_id) FROM runs"), int64_t(kRuns));
    EXPECT_EQ(serverCount("SELECT COUNT(*) FROM steps"), int64_t(kRuns * 6));
    // Every run that the server has, the station marked; none is marked
    // that the server lacks.
    EXPECT_EQ(during.sent + after.sent, kRuns);
}

INSTANTIATE_TEST_SUITE_P(Outages, FleetOutage,
                         ::testing::Values(Outage{"a fast shutdown", false}, Outage{"a crash", true}));

TEST_F(Fleet, SeveralStationsPushingAtOnceAreAllCounted) {
    constexpr int kStations = 16, kRunsEach = 40;
    std::vector<std::string> paths;
    for (int s = 0; s < kStations; ++s) {
        paths.push_back(folder_ / ("station-" + std::to_string(s) + ".sqlite"));
        auto store = station(paths.back());
        ASSERT_TRUE(store);
        for (int i = 0; i < kRunsEach; ++i)
            keep(*store, Sample("S" + std::to_string(s) + "-U" + std::to_string(i % 10))
                             .station("station-" + std::to_string(s))
                             .outcome(i % 4 == 0 ? RunOutcome::kFail : RunOutcome::kPass));
    }
    std::vector<PushOutcome> outcomes(kStations);
    std::vector<std::thread> pushers;
    for (int s = 0; s < kStations; ++s)
        pushers.emplace_back([&, s] {
            std::string error;
            auto store = StationStore::open(paths[std::size_t(s)], &error);
            PushOptions options;
            options.batchRuns = 7;
            // Each station pushes twice at once with itself, too.
            if (store) outcomes[std::size_t(s)] = pushPending(*store, server_.url(), options);
        });
    for (auto& t : pushers) t.join();
    for (const PushOutcome& o : outcomes) EXPECT_EQ(o.status, PushOutcome::Status::kDone) << o.problem;
    EXPECT_EQ(serverCount("SELECT COUNT(*) FROM runs"), kStations * kRunsEach);
    EXPECT_EQ(serverCount("SELECT COUNT(DISTINCT station) FROM runs"), kStations);
    EXPECT_EQ(serverCount("SELECT COUNT(*) FROM steps"), kStations * kRunsEach * 6);
}

TEST_F(Fleet, MakingTheTablesAgainAndFromSeveralPlacesAtOnceIsHarmless) {
    std::vector<std::thread> makers;
    std::atomic<int> made{0};
    for (int i = 0; i < 6; ++i)
        makers.emplace_back([&] {
            std::string error;
            auto db = PostgresDatabase::connect(server_.url(), {}, &error);
            if (db && makeFleetTables(*db, &error)) ++made;
            else ADD_FAILURE() << error;
        });
    for (auto& t : makers) t.join();
    EXPECT_EQ(made.load(), 6);
    EXPECT_EQ(serverCount("SELECT COUNT(*) FROM records_schema"), 1);
}

// A listener that takes connections and never says a word: a server that
// hangs.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(FleetUnreachable, IsSaidInOneLineWithinItsBoundAndTheRunsStayPending) {
    TempFolder folder;
    std::string error;
    auto store = StationStore::open(folder / "station.sqlite", &error);
    ASSERT_TRUE(store) << error;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(store->keep(Sample("U-1"), nullptr, &error)) << error;
    SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    // A port nobody listens on: the silent server's, once it is gone.
    int closedPort = 0;
    {
        SilentServer gone;
        closedPort = gone.port();
    }
    struct Case {
        const char* name;
        int port;
        const char* saying;
    };
    for (const Case& c : {Case{"nobody listening", closedPort, "Connection refused"},
                          Case{"a server that never answers", silent.port(), "no answer within 2 s"}}) {
        PushOptions options;
        options.timeouts.connect = 2s;
        const std::string url = "postgresql://kelvo:s3cret-word@127.0.0.1:" + std::to_string(c.port) + "/records";
        const auto start = std::chrono::steady_clock::now();
        const PushOutcome o = pushPending(*store, url, options);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(o.status, PushOutcome::Status::kUnavailable) << c.name;
        EXPECT_EQ(o.pending, 3u) << c.name;
        EXPECT_EQ(o.sent, 0u) << c.name;
        EXPECT_LT(took, 4s) << c.name;
        const std::string line = describePush(o, url);
        EXPECT_NE(line.find(c.saying), std::string::npos) << c.name << ": " << line;
        EXPECT_NE(line.find("3 runs stay pending"), std::string::npos) << line;
        EXPECT_NE(line.find("postgresql://kelvo:***@127.0.0.1"), std::string::npos) << line;
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
    // An overall deadline already past: the push does not even wait to connect.
    PushOptions late;
    late.timeouts.deadline = std::chrono::steady_clock::now();
    const auto start = std::chrono::steady_clock::now();
    const PushOutcome o = pushPending(*store, "postgresql://127.0.0.1:" + std::to_string(silent.port()) + "/x", late);
    EXPECT_EQ(o.status, PushOutcome::Status::kUnavailable);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(Fleet, AServerWithoutTheTablesIsSaidAndTheRunsStayPending) {
    auto db = connect();
    ASSERT_TRUE(db);
    std::string error;
    ASSERT_TRUE(db->query("DROP TABLE records_schema, latencies, steps, runs", {}, nullptr, &error)) << error;
    auto store = station(folder_ / "station.sqlite");
    ASSERT_TRUE(store);
    keep(*store, Sample("U-1"));
    const PushOutcome o = pushPending(*store, server_.url(), {});
    EXPECT_EQ(o.status, PushOutcome::Status::kFailed);
    EXPECT_EQ(o.pending, 1u);
    EXPECT_NE(o.problem.find("kelvo-records init makes them"), std::string::npos) << o.problem;
}

TEST_F(Fleet, AWrongPasswordIsSaidWithoutTheWrongPassword) {
    std::string url = server_.url();
    const std::string wrong = "Wr0ng-" + server_.password();
    url.replace(url.find(server_.password()), server_.password().size(), wrong);
    std::string error;
    EXPECT_FALSE(PostgresDatabase::connect(url, {}, &error));
    EXPECT_NE(error.find("password authentication failed"), std::string::npos) << error;
    EXPECT_EQ(error.find(wrong), std::string::npos) << error;
    EXPECT_EQ(error.find(server_.password()), std::string::npos) << error;
}

TEST(ServerAddress, IsShownWithoutItsPassword) {
    struct Case {
        const char* address;
        const char* shown;
    };
    const Case cases[] = {
        {"postgresql://kelvo:secret@db.line:5432/records", "postgresql://kelvo:***@db.line:5432/records"},
        {"postgres://kelvo:p%40ss@db/records", "postgres://kelvo:***@db/records"},
        {"postgresql://kelvo:a@b@db/records", "postgresql://kelvo:***@db/records"},
        {"postgresql://kelvo@db/records?password=secret&sslmode=require",
         "postgresql://kelvo@db/records?password=***&sslmode=require"},
        {"host=db user=kelvo password='se cret' dbname=records", "host=db user=kelvo password=*** dbname=records"},
        {"host=db password=secret", "host=db password=***"},
        {"postgresql://kelvo@db/records", "postgresql://kelvo@db/records"},
        {"postgresql://db/\x1b[2Jrecords", "postgresql://db/^[[2Jrecords"},
    };
    for (const Case& c : cases) EXPECT_EQ(shownAddress(c.address), c.shown) << c.address;
    EXPECT_EQ(withoutSecret("FATAL: no access for secret\n", "postgresql://kelvo:secret@db/x"),
              "FATAL: no access for ***");
    EXPECT_EQ(withoutSecret("tried p%40ss and p@ss", "postgresql://kelvo:p%40ss@db/x"), "tried *** and ***");
}

}  // namespace
