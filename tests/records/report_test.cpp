// The report's figures, over the station's SQLite file and over the
// fleet's PostgreSQL server alike (each test runs on both, the server's
// runs pushed there from the station): the yield rules, the groups, the
// alarms, the Paretos, the latency statistics, the filters, and hostile
// names escaped.
#include "tests/records/pg_server.h"
#include "tests/records/sample_runs.h"
#include "tests/records/temp_folder.h"
#include "tools/records/fleet_store.h"
#include "tools/records/push.h"
#include "tools/records/report.h"
#include "tools/records/schema.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>

namespace {

using namespace records;
using namespace records_test;
using Json = nlohmann::json;

struct Backend {
    const char* name;
    bool server;
};

void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

class ReportOn : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        std::string error;
        store_ = StationStore::open(folder_ / "station.sqlite", &error);
        ASSERT_TRUE(store_) << error;
    }

    void keep(const records::Run& run) {
        std::string error;
        ASSERT_TRUE(store_->keep(run, nullptr, &error)) << error;
    }

    // The report of what was kept, from the backend under test.
    Report report(const ReportFilter& filter = {}) {
        Report r;
        std::string error;
        if (!GetParam().server) {
            EXPECT_TRUE(buildReport(store_->database(), filter, &r, &error)) << error;
            return r;
        }
        if (!server_) {
            server_ = std::make_unique<PgServer>();
            EXPECT_TRUE(server_->ok()) << server_->problem();
            auto db = PostgresDatabase::connect(server_->url(), {}, &error);
            EXPECT_TRUE(db && makeFleetTables(*db, &error)) << error;
        }
        const PushOutcome pushed = pushPending(*store_, server_->url(), {});
        EXPECT_EQ(pushed.status, PushOutcome::Status::kDone) << pushed.problem;
        auto db = PostgresDatabase::connect(server_->url(), {}, &error);
        EXPECT_TRUE(db) << error;
        if (db) {
            EXPECT_TRUE(buildReport(*db, filter, &r, &error)) << error;
        }
        return r;
    }

    TempFolder folder_;
    std::unique_ptr<StationStore> store_;
    std::unique_ptr<PgServer> server_;
};

const GroupFigures* group(const std::vector<GroupFigures>& groups, const std::optional<std::string>& key) {
    for (const GroupFigures& g : groups)
        if (g.key == key) return &g;
    return nullptr;
}

TEST_P(ReportOn, YieldCountsEachUnitsFirstAndLastProductionVerdict) {
    // U-1 fails, then passes twice; U-2 passes at once; U-3 fails for good.
    keep(Sample("U-1").outcome(RunOutcome::kFail));
    keep(Sample("U-1"));
    keep(Sample("U-1"));
    keep(Sample("U-2"));
    keep(Sample("U-3").outcome(RunOutcome::kFail));
    const Report before = report();
    EXPECT_EQ(before.overall.runs, 5u);
    EXPECT_EQ(before.overall.units, 3u);
    EXPECT_EQ(before.overall.firstPassGood, 1u);  // U-2
    EXPECT_EQ(before.overall.finalGood, 2u);      // U-1, U-2
    EXPECT_DOUBLE_EQ(*before.overall.firstPassYield(), 1.0 / 3);
    EXPECT_DOUBLE_EQ(*before.overall.finalYield(), 2.0 / 3);
    EXPECT_EQ(before.retestedUnits, 1u);
    EXPECT_EQ(before.runsPerUnit, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 2}, {3, 1}}));
    // Every reply took 4.2 ms: no spread, so no capability figure.
    ASSERT_FALSE(before.latencies.empty());
    EXPECT_EQ(before.latencies[0].meanUs, 4200);
    EXPECT_FALSE(before.latencies[0].cpk);
    // U-1's own figures, as its history's report gives them.
    ReportFilter one;
    one.unit = "U-1";
    const Report u1 = report(one);
    EXPECT_EQ(u1.overall.units, 1u);
    EXPECT_EQ(*u1.overall.firstPassYield(), 0.0);
    EXPECT_EQ(*u1.overall.finalYield(), 1.0);
    ASSERT_EQ(u1.history.size(), 3u);
    EXPECT_EQ(u1.history[0].run.attempt, 1);
    EXPECT_EQ(u1.history[2].run.attempt, 3);
    ASSERT_EQ(u1.history[0].failed.size(), 1u);
    EXPECT_EQ(u1.history[0].failed[0].step, sampleStepId(2));
    EXPECT_EQ(u1.history[0].failed[0].reason, "wrong");

    // None of these runs is a production verdict on a unit: the yield
    // stays as it was.
    keep(Sample("U-2").phase(Phase::kEngr).outcome(RunOutcome::kFail));
    keep(Sample("U-3").phase(Phase::kEngr));
    keep(Sample("U-4").phase(Phase::kEngr).outcome(RunOutcome::kFail));
    keep(Sample("GOLD").phase(Phase::kGolden));
    keep(Sample("BAD").phase(Phase::kKnownBad).outcome(RunOutcome::kFail));
    keep(Sample("U-3").outcome(RunOutcome::kError));    // could not start: says nothing of the unit
    keep(Sample("U-3").outcome(RunOutcome::kAborted));  // the operator quit
    keep(Sample(""));                                   // no unit named
    const Report after = report();
    EXPECT_EQ(after.overall.runs, 13u);
    EXPECT_EQ(after.overall.units, before.overall.units);
    EXPECT_EQ(after.overall.firstPassGood, before.overall.firstPassGood);
    EXPECT_EQ(after.overall.finalGood, before.overall.finalGood);
    EXPECT_EQ(after.runsByPhase[std::size_t(Phase::kEngr)], 3u);
    EXPECT_EQ(after.runsWithoutUnit, 1u);
    EXPECT_TRUE(after.alarms.empty());
}

TEST_P(ReportOn, GroupsCountTheirOwnRuns) {
    // U-1 fails at station A on Monday and passes at station B on Tuesday.
    keep(Sample("U-1").outcome(RunOutcome::kFail).station("A").by("ann").firmware("1.0").at(kMonday));
    keep(Sample("U-1").station("B").by("bob").firmware("1.1").at(kMonday + kDay));
    keep(Sample("U-2").station("").by("").firmware("").at(kMonday + kDay + kMinute));
    const Report r = report();
    struct Expect {
        const std::vector<GroupFigures>& groups;
        std::optional<std::string> key;
        std::size_t runs, units, firstPass, final;
    };
    const Expect expected[] = {
        {r.byStation, "A", 1, 1, 0, 0},         {r.byStation, "B", 1, 1, 1, 1},
        {r.byStation, std::nullopt, 1, 1, 1, 1}, {r.byDay, "2027-01-04", 1, 1, 0, 0},
        {r.byDay, "2027-01-05", 2, 2, 2, 2},    {r.byOperator, "ann", 1, 1, 0, 0},
        {r.byOperator, "bob", 1, 1, 1, 1},      {r.byFirmware, "1.0", 1, 1, 0, 0},
        {r.byFirmware, "1.1", 1, 1, 1, 1},
    };
    for (const Expect& e : expected) {
        const GroupFigures* g = group(e.groups, e.key);
        ASSERT_TRUE(g) << e.key.value_or("(none)");
        EXPECT_EQ(g->figures.runs, e.runs) << e.key.value_or("(none)");
        EXPECT_EQ(g->figures.units, e.units) << e.key.value_or("(none)");
        EXPECT_EQ(g->figures.firstPassGood, e.firstPass) << e.key.value_or("(none)");
        EXPECT_EQ(g->figures.finalGood, e.final) << e.key.value_or("(none)");
    }
    // The runs that named no station come last.
    ASSERT_EQ(r.byStation.size(), 3u);
    EXPECT_FALSE(r.byStation.back().key);
}

TEST_P(ReportOn, AReferenceSampleThatContradictsItselfIsAnAlarm) {
    keep(Sample("GOLD-1").phase(Phase::kGolden));
    keep(Sample("GOLD-1").phase(Phase::kGolden).outcome(RunOutcome::kFail).station("B"));
    keep(Sample("BAD-1").phase(Phase::kKnownBad).outcome(RunOutcome::kFail));
    keep(Sample("BAD-1").phase(Phase::kKnownBad).station("C"));
    keep(Sample("GOLD-1").phase(Phase::kGolden).outcome(RunOutcome::kError));  // could not run: no verdict
    const Report r = report();
    ASSERT_EQ(r.alarms.size(), 2u);
    EXPECT_EQ(r.alarms[0].unit, "BAD-1");  // the newest first
    EXPECT_EQ(r.alarms[0].station, "C");
    EXPECT_EQ(r.alarms[1].unit, "GOLD-1");
    EXPECT_EQ(r.alarms[1].outcome, RunOutcome::kFail);
    EXPECT_EQ(r.overall.units, 0u) << "reference samples counted in yield";
    // The page shows them before anything else.
    const std::string html = reportHtml(r);
    EXPECT_LT(html.find("Station alarms: 2"), html.find("first-pass yield"));
}

TEST_P(ReportOn, ParetosCountFailingProductionRunsLargestFirst) {
    keep(Sample("U-1").outcome(RunOutcome::kFail).fails(3, Reason::kLate).fails(4, Reason::kLate));
    keep(Sample("U-2").outcome(RunOutcome::kFail).fails(3, Reason::kLate));
    keep(Sample("U-3").outcome(RunOutcome::kFail).fails(5, Reason::kMissing));
    keep(Sample("U-4").outcome(RunOutcome::kFail).fails(3, Reason::kLine).fails(5, Reason::kMissing));
    keep(Sample("U-5").phase(Phase::kEngr).outcome(RunOutcome::kFail).fails(6, Reason::kDiffers));
    const Report r = report();
    ASSERT_EQ(r.reasons.size(), 3u);
    EXPECT_EQ(r.reasons[0].reason, "late");  // two runs, three steps
    EXPECT_EQ(r.reasons[0].runs, 2u);
    EXPECT_EQ(r.reasons[0].steps, 3u);
    EXPECT_EQ(r.reasons[1].reason, "missing");
    EXPECT_EQ(r.reasons[1].runs, 2u);
    EXPECT_EQ(r.reasons[2].reason, "line");
    ASSERT_EQ(r.steps.size(), 3u);
    EXPECT_EQ(r.steps[0].step, sampleStepId(3));
    EXPECT_EQ(r.steps[0].runs, 3u);
    EXPECT_EQ(r.steps[1].step, sampleStepId(5));
    EXPECT_EQ(r.steps[1].runs, 2u);
    EXPECT_EQ(r.steps[2].step, sampleStepId(4));
    // The engineering run's "differs" is in neither list.
    for (const ReasonCount& c : r.reasons) EXPECT_NE(c.reason, "differs");
    const Json j = Json::parse(reportJson(r));
    EXPECT_EQ(j["reasons"][0]["reason"], "late");
    EXPECT_EQ(j["steps"][0]["runs"], 3);
}

TEST_P(ReportOn, LatencyStatisticsPerQueryAgainstItsLimit) {
    // T?P against 20 ms: 40 replies of 4.0 ms, 40 of 5.0 ms, 20 of 8.05 ms;
    // ?V (step 1) has the same 100 latencies, one a run.
    const std::vector<std::pair<int, int64_t>> spread = {{40, 4000}, {40, 5000}, {20, 8050}};
    for (const auto& [runs, us] : spread)
        for (int i = 0; i < runs; ++i) keep(Sample("U-" + std::to_string(us) + "-" + std::to_string(i)).steps(2).latency(us).limit(20'000));
    keep(Sample("E-1").phase(Phase::kEngr).steps(2).latency(900'000).limit(20'000));  // no production figure
    const Report r = report();
    ASSERT_EQ(r.latencies.size(), 2u);
    const LatencyFigures& tp = r.latencies[1];
    ASSERT_EQ(tp.query, "T?P");
    EXPECT_EQ(tp.limitUs, 20'000);
    EXPECT_EQ(tp.replies, 100u);
    const double mean = (40 * 4000.0 + 40 * 5000.0 + 20 * 8050.0) / 100;
    double squares = 0;
    for (const auto& [n, us] : spread) squares += n * (us - mean) * (us - mean);
    const double sigma = std::sqrt(squares / 99);
    EXPECT_NEAR(tp.meanUs, mean, 1e-6);
    EXPECT_NEAR(tp.sigmaUs, sigma, 1e-3);
    EXPECT_EQ(tp.p95Us, 8050);  // the 95th of 100 is among the longest twenty
    EXPECT_EQ(tp.maxUs, 8050);
    ASSERT_TRUE(tp.cpk);
    EXPECT_NEAR(*tp.cpk, (20'000 - mean) / (3 * sigma), 1e-6);
    EXPECT_EQ(r.latencies[0].query, "?V");
    EXPECT_EQ(r.latencies[0].replies, 100u);
    const Json j = Json::parse(reportJson(r));
    EXPECT_NEAR(j["latency"][1]["mean_ms"].get<double>(), mean / 1000, 1e-9);
    EXPECT_NEAR(j["latency"][1]["p95_ms"].get<double>(), 8.05, 1e-9);
}

TEST_P(ReportOn, FiltersNarrowEveryFigure) {
    keep(Sample("U-1").outcome(RunOutcome::kFail).station("A").at(kMonday));
    keep(Sample("U-1").station("A").at(kMonday + kDay));
    keep(Sample("U-2").outcome(RunOutcome::kFail).station("B").at(kMonday + kDay + kMinute));
    ReportFilter since;
    since.sinceMs = dayStartMs("2027-01-05");
    since.since = "2027-01-05";
    const Report fromTuesday = report(since);
    EXPECT_EQ(fromTuesday.overall.runs, 2u);
    EXPECT_EQ(fromTuesday.overall.firstPassGood, 1u);  // U-1's first run since Tuesday passed
    ReportFilter stationB;
    stationB.station = "B";
    const Report b = report(stationB);
    EXPECT_EQ(b.overall.runs, 1u);
    ASSERT_EQ(b.steps.size(), 1u);
    ASSERT_EQ(b.byStation.size(), 1u);
    EXPECT_EQ(b.byStation[0].key, "B");
    ReportFilter nobody;
    nobody.unit = "U-9";
    const Report none = report(nobody);
    EXPECT_EQ(none.overall.runs, 0u);
    EXPECT_FALSE(none.overall.firstPassYield());
    EXPECT_TRUE(Json::parse(reportJson(none))["first_pass_yield"].is_null());
}

TEST_P(ReportOn, HostileNamesAreTextInThePageAndInTheJson) {
    const std::string unit = "<script>alert(1)</script>";
    const std::string op = "\"><img src=x onerror=alert(2)>";
    const std::string station = "st\x1b]0;pwned\x07";
    keep(Sample(unit).outcome(RunOutcome::kFail).by(op).station(station));
    keep(Sample(unit).phase(Phase::kGolden).outcome(RunOutcome::kFail).by(op).station(station));
    ReportFilter filter;
    filter.unit = unit;
    const Report r = report(filter);
    const std::string html = reportHtml(r);
    for (const std::string& raw : {unit, op, station, std::string("<img"), std::string("\x1b")})
        EXPECT_EQ(html.find(raw), std::string::npos) << raw;
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(html.find("&quot;&gt;&lt;img src=x onerror=alert(2)&gt;"), std::string::npos);
    EXPECT_NE(html.find("st^[]0;pwned^G"), std::string::npos);
    // Readable without a network: nothing is fetched from anywhere.
    for (const char* fetch : {"src=\"http", "href=\"http", "url(", "<script", "<link"})
        EXPECT_EQ(html.find(fetch), std::string::npos) << fetch;
    const Json j = Json::parse(reportJson(r));
    EXPECT_EQ(j["history"][0]["unit"], unit);
    EXPECT_EQ(j["by_operator"][0]["operator"], op);
}

INSTANTIATE_TEST_SUITE_P(Backends, ReportOn,
                         ::testing::Values(Backend{"SQLite", false}, Backend{"PostgreSQL", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReportBothBackends, GiveTheSameFigures) {
    TempFolder folder;
    std::string error;
    auto store = StationStore::open(folder / "station.sqlite", &error);
    ASSERT_TRUE(store) << error;
    // A week of a small line: three stations, retests, reasons, references.
    int n = 0;
    for (int day = 0; day < 7; ++day)
        for (int u = 0; u < 12; ++u, ++n) {
            const std::string unit = "W" + std::to_string(day) + "-" + std::to_string(u);
            const std::string station = "station-" + std::to_string(u % 3);
            const int64_t at = kMonday + day * kDay + u * 10 * kMinute;
            Sample first = Sample(unit).station(station).by(u % 2 ? "ann" : "bob").at(at).latency(3000 + 97 * n % 2000);
            if (u % 5 == 0) first.outcome(RunOutcome::kFail).fails(2 + u % 4, Reason(1 + u % 6));
            ASSERT_TRUE(store->keep(first, nullptr, &error)) << error;
            if (u % 5 != 0) continue;
            const RunOutcome retest = u % 10 == 0 ? RunOutcome::kPass : RunOutcome::kFail;
            ASSERT_TRUE(store->keep(Sample(unit).station(station).at(at + kMinute).outcome(retest), nullptr, &error))
                << error;
        }
    ASSERT_TRUE(store->keep(Sample("GOLD").phase(Phase::kGolden).outcome(RunOutcome::kFail), nullptr, &error));
    Report local;
    ASSERT_TRUE(buildReport(store->database(), {}, &local, &error)) << error;
    PgServer server;
    ASSERT_TRUE(server.ok()) << server.problem();
    auto db = PostgresDatabase::connect(server.url(), {}, &error);
    ASSERT_TRUE(db && makeFleetTables(*db, &error)) << error;
    ASSERT_EQ(pushPending(*store, server.url(), {}).status, PushOutcome::Status::kDone);
    Report fleet;
    ASSERT_TRUE(buildReport(*db, {}, &fleet, &error)) << error;
    Json a = Json::parse(reportJson(local)), b = Json::parse(reportJson(fleet));
    for (Json* j : {&a, &b}) {
        j->erase("generated");
        j->erase("source");
    }
    EXPECT_EQ(a, b) << a.dump(1) << "\n----\n" << b.dump(1);
    EXPECT_EQ(a["runs"], 7 * 12 + 7 * 3 + 1);
    EXPECT_EQ(a["alarms"].size(), 1u);
}

TEST(ReportDates, AreDaysOfTheCalendarInUtc) {
    EXPECT_EQ(dayStartMs("2027-01-04"), kMonday - 8 * 60 * kMinute);
    EXPECT_EQ(dayOf(kMonday), "2027-01-04");
    EXPECT_EQ(momentOf(kMonday + 1234), "2027-01-04T08:00:01.234Z");
    EXPECT_EQ(dayStartMs("2024-02-29"), int64_t(1709164800000));
    for (const char* wrong : {"2027-02-29", "2027-13-01", "2027-1-04", "04.01.2027", "2027-01-04T00", ""})
        EXPECT_FALSE(dayStartMs(wrong)) << wrong;
}

}  // namespace
