// kelvo-records as a station and a line manager run it: init, push and
// report against a real PostgreSQL; eight stations through an outage of
// the server, one of them killed during a run; the HTML report in
// Chromium with its plots.
#include "tests/records/child_process.h"
#include "tests/records/pg_server.h"
#include "tests/records/sample_runs.h"
#include "tests/records/temp_folder.h"
#include "tests/view/view_test_support.h"
#include "tools/records/push.h"
#include "tools/records/station_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace records;
using namespace records_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr int kDone = 0, kUnavailable = 1, kRefused = 2;

Ran records(const std::vector<std::string>& args, const std::vector<std::string>& environment = {"KELVO_RECORDS_URL"}) {
    std::vector<std::string> argv = {KELVO_RECORDS_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, environment, 120s);
}

Json readJson(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return Json::parse(s.str(), nullptr, false);
}

std::unique_ptr<StationStore> station(const std::string& path) {
    std::string error;
    auto store = StationStore::open(path, &error);
    EXPECT_TRUE(store) << error;
    return store;
}

TEST(KelvoRecords, AnswersItsCommandLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* saying;  // on standard output for 0, else on standard error
    };
    const Case cases[] = {
        {{"--help"}, kDone, "Usage: kelvo-records init"},
        {{"--version"}, kDone, "kelvo-records 1."},
        {{}, kRefused, "say what to do"},
        {{"erase"}, kRefused, "unknown command 'erase'"},
        {{"push"}, kRefused, "push needs --to URL (or KELVO_RECORDS_URL)"},
        {{"init"}, kRefused, "init needs the server's URL"},
        {{"report", "--since", "2027-02-30"}, kRefused, "--since needs a date"},
        {{"report", "--html", "r.x", "--json", "r.x"}, kRefused, "name the same file"},
        {{"report", "--to", "x"}, kRefused, "unknown argument '--to' for report"},
        {{"push", "--timeout", "0", "--to", "postgresql://h/d"}, kRefused, "--timeout needs"},
    };
    for (const Case& c : cases) {
        const Ran ran = records(c.args);
        EXPECT_EQ(ran.status, c.status) << ran.err;
        EXPECT_NE((c.status == kDone ? ran.out : ran.err).find(c.saying), std::string::npos) << ran.out << ran.err;
    }
}

TEST(KelvoRecords, InitPushAndReportAUnitsRetestsThroughTheServer) {
    PgServer server;
    ASSERT_TRUE(server.ok()) << server.problem();
    TempFolder folder;
    const std::string db = folder / "station.sqlite";
    {
        auto store = station(db);
        ASSERT_TRUE(store);
        std::string error;
        for (RunOutcome o : {RunOutcome::kFail, RunOutcome::kPass, RunOutcome::kPass})
            ASSERT_TRUE(store->keep(Sample("U-1").outcome(o), nullptr, &error)) << error;
        ASSERT_TRUE(store->keep(Sample("U-1").phase(Phase::kEngr).outcome(RunOutcome::kFail), nullptr, &error));
        ASSERT_TRUE(store->keep(Sample("GOLD").phase(Phase::kGolden).outcome(RunOutcome::kFail), nullptr, &error));
    }
    for (int i = 0; i < 2; ++i) {
        const Ran init = records({"init", server.url()});
        EXPECT_EQ(init.status, kDone) << init.err;
        EXPECT_EQ(init.err, "");
    }
    // The server from the environment, and its password nowhere.
    const std::vector<std::string> environment = {"KELVO_RECORDS_URL=" + server.url()};
    const Ran push = records({"push", "--db", db}, environment);
    EXPECT_EQ(push.status, kDone) << push.err;
    EXPECT_NE(push.out.find("5 runs pushed to postgresql://kelvo:***@127.0.0.1"), std::string::npos) << push.out;
    const Ran again = records({"push", "--db", db}, environment);
    EXPECT_NE(again.out.find("nothing to push"), std::string::npos) << again.out;
    for (const Ran* r : {&push, &again}) EXPECT_EQ((r->out + r->err).find(server.password()), std::string::npos);

    const Ran report = records({"report", "--db", server.url(), "--json", folder / "all.json", "--html", folder / "all.html"});
    ASSERT_EQ(report.status, kDone) << report.err;
    EXPECT_EQ(report.out.find(server.password()), std::string::npos);
    const Json all = readJson(folder / "all.json");
    ASSERT_TRUE(all.is_object());
    EXPECT_EQ(all["runs"], 5);
    EXPECT_EQ(all["units"], 1);  // the golden unit counts in no yield, nor does the engineering run
    EXPECT_EQ(all["first_pass_yield"], 0.0);
    EXPECT_EQ(all["final_yield"], 1.0);
    ASSERT_EQ(all["by_station"].size(), 1u);
    EXPECT_EQ(all["by_station"][0]["station"], "station-1");
    EXPECT_EQ(all["by_station"][0]["final_yield"], 1.0);
    EXPECT_EQ(all["reasons"][0]["reason"], "wrong");
    EXPECT_EQ(all["steps"][0]["step"], sampleStepId(2));
    ASSERT_EQ(all["alarms"].size(), 1u);
    EXPECT_EQ(all["alarms"][0]["unit"], "GOLD");
    EXPECT_NE(report.out.find("1 station alarms"), std::string::npos) << report.out;

    // The unit's history, from the station's own file.
    const Ran unit = records({"report", "--db", db, "--unit", "U-1", "--json", folder / "u1.json"});
    ASSERT_EQ(unit.status, kDone) << unit.err;
    const Json u1 = readJson(folder / "u1.json");
    ASSERT_EQ(u1["history"].size(), 4u);
    std::vector<int> attempts;
    for (const Json& h : u1["history"]) attempts.push_back(h["attempt"].get<int>());
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3, 4}));  // the engineering run is an attempt too
    EXPECT_EQ(u1["first_pass_yield"], 0.0);
    EXPECT_EQ(u1["final_yield"], 1.0);
}

TEST(KelvoRecords, AServerThatCannotBeReachedIsOneLineAndTheRunsStayPending) {
    TempFolder folder;
    const std::string db = folder / "station.sqlite";
    {
        auto store = station(db);
        std::string error;
        ASSERT_TRUE(store && store->keep(Sample("U-1"), nullptr, &error)) << error;
    }
    // A port just taken and let go: nobody listens there.
    PgServer server;
    ASSERT_TRUE(server.ok()) << server.problem();
    const std::string url = server.url();
    server.stop();
    const Ran push = records({"push", "--db", db, "--to", url, "--timeout", "5"});
    EXPECT_EQ(push.status, kUnavailable) << push.err;
    EXPECT_EQ(std::count(push.err.begin(), push.err.end(), '\n'), 1) << push.err;
    EXPECT_NE(push.err.find("1 run stay pending"), std::string::npos) << push.err;
    EXPECT_EQ(push.err.find(server.password()), std::string::npos) << push.err;
    // A station file that is not there is no empty success.
    const Ran missing = records({"push", "--db", folder / "none.sqlite", "--to", url});
    EXPECT_EQ(missing.status, kRefused);
    EXPECT_NE(missing.err.find("no records there"), std::string::npos) << missing.err;
    EXPECT_FALSE(fs::exists(folder / "none.sqlite"));
}

TEST(KelvoRecords, AReportThatCannotBeWrittenIsRefusedBeforeTheWork) {
    TempFolder folder;
    const std::string db = folder / "station.sqlite";
    {
        auto store = station(db);
        std::string error;
        ASSERT_TRUE(store && store->keep(Sample("U-1"), nullptr, &error)) << error;
    }
    const std::string fifo = folder / "report.html";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    const Ran ran = records({"report", "--db", db, "--html", fifo, "--json", folder / "r.json"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(ran.status, kRefused);
    EXPECT_NE(ran.err.find("is a FIFO, not a file to write to"), std::string::npos) << ran.err;
    EXPECT_FALSE(fs::exists(folder / "r.json")) << "one report written, the other refused";
}

// ---- eight stations through an outage ----------------------------------------

constexpr int kStations = 8, kRunsEach = 30, kKilled = 7;

std::string stationName(int s) { return "station-" + std::to_string(s); }

// A station's process: a run kept, then pushed within a short bound, over
// and over, as kelvo-check does at the end of each run.
int stationProcess(int s, const std::string& db, const std::string& url) {
    std::string error;
    auto store = StationStore::open(db, &error);
    if (!store) return 3;
    for (int i = 0; i < kRunsEach; ++i) {
        const std::string unit = "S" + std::to_string(s) + "-U" + std::to_string(i % 12);
        const bool retest = i >= 12;
        const RunOutcome outcome = !retest && i % 4 == 1 ? RunOutcome::kFail : RunOutcome::kPass;
        Sample run = Sample(unit).station(stationName(s)).outcome(outcome).steps(60);
        if (i % 9 == 0) run.phase(Phase::kEngr);
        if (!store->keep(run, nullptr, &error)) return 1;
        PushOptions options;
        options.timeouts.connect = 1s;
        options.timeouts.deadline = std::chrono::steady_clock::now() + 2s;
        pushPending(*store, url, options);  // a failure leaves the runs pending
        std::this_thread::sleep_for(80ms);
    }
    return 0;
}

TEST(KelvoRecords, EightStationsThroughAnOutageAreAllCountedOnce) {
    PgServer server;
    ASSERT_TRUE(server.ok()) << server.problem();
    ASSERT_EQ(records({"init", server.url()}).status, kDone);
    TempFolder folder;
    std::vector<std::string> dbs;
    std::vector<pid_t> stations;
    for (int s = 0; s < kStations; ++s) {
        dbs.push_back(folder / (stationName(s) + ".sqlite"));
        stations.push_back(startChild([&, s] { return stationProcess(s, dbs[std::size_t(s)], server.url()); }));
    }
    // The server stopped for a few seconds midway; one station killed
    // during it, whatever it was doing.
    std::this_thread::sleep_for(800ms);
    ASSERT_TRUE(server.stop());
    std::this_thread::sleep_for(1000ms);
    ::kill(stations[kKilled], SIGKILL);
    std::this_thread::sleep_for(2000ms);
    ASSERT_TRUE(server.start()) << server.problem();
    for (int s = 0; s < kStations; ++s)
        EXPECT_EQ(waitChild(stations[std::size_t(s)], 120s), s == kKilled ? 128 + SIGKILL : 0) << stationName(s);

    std::set<std::string> kept;
    int64_t keptSteps = 0;
    for (const std::string& db : dbs) {
        const Ran push = records({"push", "--db", db, "--to", server.url()});
        EXPECT_EQ(push.status, kDone) << db << ": " << push.err;
        std::string error;
        auto store = StationStore::openToRead(db, &error);
        ASSERT_TRUE(store) << error;
        ASSERT_TRUE(store->database().query("SELECT run_id FROM runs", {},
                                            [&](const SqlRow& r) { kept.insert(std::string(r.text(0))); }, &error));
        int64_t steps = 0;
        ASSERT_TRUE(store->database().number("SELECT COUNT(*) FROM steps", {}, &steps, &error));
        keptSteps += steps;
    }
    EXPECT_GT(kept.size(), std::size_t(kStations - 1) * kRunsEach) << "the stations kept fewer runs than they ran";
    EXPECT_EQ(keptSteps, int64_t(kept.size()) * 60) << "a run is in a station's file without all its steps";

    std::string error;
    auto fleet = PostgresDatabase::connect(server.url(), {}, &error);
    ASSERT_TRUE(fleet) << error;
    std::vector<std::string> there;
    ASSERT_TRUE(fleet->query("SELECT run_id FROM runs", {}, [&](const SqlRow& r) { there.emplace_back(r.text(0)); },
                             &error));
    EXPECT_EQ(there.size(), kept.size());
    EXPECT_EQ(std::set<std::string>(there.begin(), there.end()), kept);
    int64_t fleetSteps = 0;
    ASSERT_TRUE(fleet->query("SELECT COUNT(*) FROM steps", {}, [&](const SqlRow& r) { fleetSteps = r.integer(0); },
                             &error));
    EXPECT_EQ(fleetSteps, keptSteps);

    // The fleet's figures per station are the station's own.
    const Ran all = records({"report", "--db", server.url(), "--json", folder / "fleet.json"});
    ASSERT_EQ(all.status, kDone) << all.err;
    const Json fleetReport = readJson(folder / "fleet.json");
    ASSERT_EQ(fleetReport["by_station"].size(), std::size_t(kStations));
    int64_t runs = 0, units = 0;
    for (int s = 0; s < kStations; ++s) {
        const std::string own = folder / (stationName(s) + ".json");
        ASSERT_EQ(records({"report", "--db", dbs[std::size_t(s)], "--json", own}).status, kDone);
        const Json mine = readJson(own);
        const Json& theirs = fleetReport["by_station"][std::size_t(s)];
        EXPECT_EQ(theirs["station"], stationName(s));
        for (const char* key : {"runs", "units", "first_pass_yield", "final_yield"})
            EXPECT_EQ(theirs[key], mine[key]) << stationName(s) << " " << key;
        runs += mine["runs"].get<int64_t>();
        units += mine["units"].get<int64_t>();
    }
    EXPECT_EQ(fleetReport["runs"], runs);
    EXPECT_EQ(fleetReport["units"], units);
}

// ---- the page in a browser ----------------------------------------------------

std::optional<view_test::RgbPicture> screenshot(const std::string& page, const std::string& shot, std::string* why) {
    char profile[] = "/tmp/zad-chromium-XXXXXX";
    if (!::mkdtemp(profile)) return std::nullopt;
    std::vector<std::string> argv = {CHROMIUM_BIN, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                     "--hide-scrollbars", std::string("--user-data-dir=") + profile,
                                     "--screenshot=" + shot, "--window-size=1000,4200", "file://" + page};
    // Chromium starts as root only without its sandbox.
    if (::geteuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
    const Ran ran = runProgram(argv, {}, 90s);
    std::error_code ignored;
    fs::remove_all(profile, ignored);
    *why = "status " + std::to_string(ran.status) + ": " + ran.err.substr(ran.err.size() > 600 ? ran.err.size() - 600 : 0);
    if (ran.status != 0) return std::nullopt;
    return view_test::readPngFile(shot, why);
}

int pixels(const view_test::RgbPicture& p, uint8_t r, uint8_t g, uint8_t b) {
    int n = 0;
    for (unsigned y = 0; y < p.height; ++y)
        for (unsigned x = 0; x < p.width; ++x) {
            const uint8_t* px = p.at(x, y);
            if (std::abs(px[0] - r) <= 4 && std::abs(px[1] - g) <= 4 && std::abs(px[2] - b) <= 4) ++n;
        }
    return n;
}

TEST(KelvoRecords, TheHtmlReportRendersItsPlotsInChromium) {
    TempFolder folder;
    std::string why;
    const std::string probe = folder / "probe.html";
    std::ofstream(probe) << "<p>probe</p>";
    if (!screenshot(probe, folder / "probe.png", &why))
        GTEST_SKIP() << "Chromium cannot run here (" << CHROMIUM_BIN << ": " << why << ")";
    const std::string db = folder / "station.sqlite";
    {
        auto store = station(db);
        ASSERT_TRUE(store);
        std::string error;
        for (int day = 0; day < 5; ++day)
            for (int u = 0; u < 10; ++u) {
                const bool fails = (u + day) % 4 == 0;
                Sample run = Sample("D" + std::to_string(day) + "-" + std::to_string(u))
                                 .at(kMonday + day * kDay + u * kMinute)
                                 .latency(3000 + 400 * ((u * 7 + day) % 9));
                if (fails) run.outcome(RunOutcome::kFail).fails(2 + u % 3, Reason(1 + u % 3));
                ASSERT_TRUE(store->keep(run, nullptr, &error)) << error;
                // Most failing units pass their retest: the two yields part.
                if (!fails || u % 3 == 0) continue;
                const records::Run retest = Sample("D" + std::to_string(day) + "-" + std::to_string(u))
                                                .at(kMonday + day * kDay + u * kMinute + 30'000);
                ASSERT_TRUE(store->keep(retest, nullptr, &error)) << error;
            }
        ASSERT_TRUE(store->keep(Sample("BAD").phase(Phase::kKnownBad), nullptr, &error)) << error;
    }
    const std::string page = folder / "report.html";
    const Ran ran = records({"report", "--db", db, "--html", page});
    ASSERT_EQ(ran.status, kDone) << ran.err;
    const auto shot = screenshot(page, folder / "report.png", &why);
    ASSERT_TRUE(shot) << why;
    // The alarm's red frame, the yield lines and the bars, drawn.
    EXPECT_GT(pixels(*shot, 0xc6, 0x28, 0x28), 2000) << "no alarm frame";
    EXPECT_GT(pixels(*shot, 0x2e, 0x7d, 0x32), 1000) << "no final-yield line";
    EXPECT_GT(pixels(*shot, 0x15, 0x65, 0xc0), 5000) << "no first-pass line and no bars";
}

}  // namespace
