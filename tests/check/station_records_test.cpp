// kelvo-check keeping its runs as a station does: every panel's run a row
// of the station's records, whole or not at all; records that cannot be
// kept never a PASS; the push to a real PostgreSQL at the end of each run,
// eight stations at once through an outage of the server; the phases and
// the yield as kelvo-records reports them; and the records' default place,
// which for a test is the test's own state folder.
#include "tests/check/check_files.h"
#include "tests/check/check_process.h"
#include "tests/check/fault_proxy.h"
#include "tests/check/kelvo_display_child.h"
#include "tests/check/record_facts.h"
#include "tests/line/pty_fixture.h"
#include "tests/line/tcp_peer.h"
#include "tests/records/child_process.h"
#include "tests/records/pg_server.h"
#include "tests/records/temp_folder.h"
#include "tests/support/child_environment.h"
#include "tools/kelvo-check/options.h"
#include "tools/kelvo-check/station_records.h"
#include "tools/records/postgres_database.h"
#include "tools/records/station_store.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace {

using namespace std::chrono_literals;
using check_test::CheckProcess;
using check_test::Fault;
using check_test::FaultProxy;
using check_test::KelvoDisplay;
using check_test::slurp;
using records_test::PgServer;
using records_test::Ran;
using records_test::TempFolder;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr auto kRunLimit = 120s;  // hang guard only

check_test::Finished check(const std::vector<std::string>& args) { return check_test::runCheck(args, kRunLimit); }

Ran kelvoRecords(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KELVO_RECORDS_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return records_test::runProgram(argv, {}, kRunLimit);
}

Json readJson(const std::string& path) { return Json::parse(slurp(path), nullptr, false); }

// A report's JSON over `db` (a station's file or the server), with `more`.
Json report(const std::string& db, const std::string& out, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"report", "--db", db, "--json", out};
    args.insert(args.end(), more.begin(), more.end());
    const Ran ran = kelvoRecords(args);
    EXPECT_EQ(ran.status, 0) << ran.err;
    return readJson(out);
}

// A row of the station's `runs`, as kelvo-check kept it.
struct Row {
    std::string runId, unit, station, operatorName, phase, outcome, firmware, record;
    std::optional<int64_t> attempt;
};

std::vector<Row> rowsOf(const std::string& db) {
    std::string error;
    auto store = records::StationStore::openToRead(db, &error);
    EXPECT_TRUE(store) << error;
    std::vector<Row> rows;
    if (!store) return rows;
    EXPECT_TRUE(store->database().query(
        "SELECT run_id, unit, station, operator, phase, outcome, firmware, record, attempt FROM runs "
        "ORDER BY started, attempt",
        {},
        [&](const records::SqlRow& r) {
            Row row;
            for (auto [field, column] : {std::pair{&row.runId, 0}, {&row.unit, 1}, {&row.station, 2},
                                         {&row.operatorName, 3}, {&row.phase, 4}, {&row.outcome, 5},
                                         {&row.firmware, 6}, {&row.record, 7}})
                *field = std::string(r.text(column));
            if (!r.isNull(8)) row.attempt = r.integer(8);
            rows.push_back(std::move(row));
        },
        &error))
        << error;
    return rows;
}

// (step id, outcome, reason) of a kept run's steps, in their order.
std::vector<std::tuple<std::string, std::string, std::string>> stepsOf(const std::string& db, const std::string& runId) {
    std::string error;
    auto store = records::StationStore::openToRead(db, &error);
    std::vector<std::tuple<std::string, std::string, std::string>> steps;
    if (!store) return steps;
    store->database().query("SELECT step_id, outcome, reason FROM steps WHERE run_id = $1 ORDER BY number", {runId},
                            [&](const records::SqlRow& r) {
                                steps.emplace_back(r.text(0), r.text(1), r.text(2));
                            },
                            &error);
    return steps;
}

// ---- the row of a panel, from its outcome -----------------------------------------

kelvo_check::CheckOutcome panelWith(const std::string& unit, std::vector<std::string> ids) {
    kelvo_check::CheckOutcome panel;
    panel.unit = unit;
    panel.port = "display";
    panel.startedAt = std::chrono::system_clock::now();
    panel.endedAt = panel.startedAt + 2s;
    for (const std::string& id : ids) {
        panel.steps.push_back(*kelvo_check::stepById(id));
        panel.results.emplace_back();
    }
    return panel;
}

kelvo_check::ReplyCheck reply(const std::string& query, bool came, kelvo_check::Reason reason,
                              const std::string& bytes = {}) {
    kelvo_check::ReplyCheck c;
    c.query = query;
    c.came = came;
    c.reason = reason;
    c.actualBytes = bytes;
    c.latency = 1234567ns;
    c.limit = 1s;
    return c;
}

// What each step's status and reply become in the records, and that each
// panel of a run is a row of its own with a record of its own.
TEST(StationRecords, EachPanelIsARunOfItsOwnAsTheRecordsKeepIt) {
    using kelvo_check::Reason;
    using kelvo_check::StepStatus;
    kelvo_check::RunOutcome run;
    run.station = "ST-1";
    run.operatorName = "Zoë";
    run.phase = records::Phase::kGolden;
    run.panels = {panelWith("A1", {"link.version", "text.font-0", "text.font-1", "eeprom.erase"}),
                  panelWith("A2", {"link.version"})};
    kelvo_check::CheckOutcome& a = run.panels[0];
    // The ?V answer came late, still the panel's own (code page 437 letters
    // made text as the record makes them).
    a.results[0].status = StepStatus::kFailed;
    a.results[0].reason = Reason::kLate;
    a.results[0].replies = {reply("?V", true, Reason::kLate, "\x1b?VFW 2.7\x81;")};
    a.results[1].status = StepStatus::kFailed;
    a.results[1].reason = Reason::kMissing;
    a.results[1].replies = {reply("T?P", false, Reason::kMissing)};
    a.results[2].status = StepStatus::kInterrupted;
    a.results[3].status = StepStatus::kSkipped;
    run.panels[1].results[0].status = StepStatus::kPassed;
    run.panels[1].results[0].replies = {reply("?V", true, Reason::kNone, "\x1b?VKELVO-EMU 1.0;")};
    kelvo_check::giveRunIds(run);
    ASSERT_NE(run.panels[0].runId, run.panels[1].runId);

    const records::Run first = kelvo_check::recordsRunOf(run, 0);
    EXPECT_EQ(records::runProblem(first), std::nullopt);
    EXPECT_EQ(first.runId, a.runId);
    EXPECT_EQ(first.unit, "A1");
    EXPECT_EQ(first.station, "ST-1");
    EXPECT_EQ(first.operatorName, "Zoë");
    EXPECT_EQ(first.phase, records::Phase::kGolden);
    EXPECT_EQ(first.outcome, records::RunOutcome::kFail);
    EXPECT_EQ(first.firmware, "FW 2.7\xEF\xBF\xBD");
    EXPECT_EQ(first.endedMs - first.startedMs, 2000);
    EXPECT_EQ(first.toolVersion.rfind("kelvo-check ", 0), 0u) << first.toolVersion;
    EXPECT_EQ(first.plan, records::planOf(std::vector<std::string>{"link.version", "text.font-0", "text.font-1",
                                                                   "eeprom.erase"}));
    ASSERT_EQ(first.steps.size(), 4u);
    const records::StepOutcome outcomes[] = {records::StepOutcome::kFail, records::StepOutcome::kFail,
                                             records::StepOutcome::kNotRun, records::StepOutcome::kSkipped};
    const records::Reason reasons[] = {records::Reason::kLate, records::Reason::kMissing, records::Reason::kNone,
                                       records::Reason::kNone};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(first.steps[i].id, a.steps[i].id);
        EXPECT_EQ(first.steps[i].number, a.steps[i].number);
        EXPECT_EQ(first.steps[i].outcome, outcomes[i]) << a.steps[i].id;
        EXPECT_EQ(first.steps[i].reason, reasons[i]) << a.steps[i].id;
    }
    ASSERT_EQ(first.steps[0].replies.size(), 1u);
    EXPECT_EQ(first.steps[0].replies[0].latencyUs, 1234);
    EXPECT_EQ(first.steps[0].replies[0].limitUs, 1000000);
    ASSERT_EQ(first.steps[1].replies.size(), 1u);
    EXPECT_EQ(first.steps[1].replies[0].latencyUs, std::nullopt) << "a reply that never came has no latency";

    // Each row's record is the run's with its own panel alone.
    for (std::size_t i = 0; i < 2; ++i) {
        const Json record = Json::parse(kelvo_check::recordsRunOf(run, i).record);
        EXPECT_EQ(record.at("phase"), "golden");
        EXPECT_EQ(record.at("station"), "ST-1");
        ASSERT_EQ(record.at("panels").size(), 1u);
        EXPECT_EQ(record.at("panels").at(0).at("run_id"), run.panels[i].runId);
        EXPECT_EQ(record.at("panels").at(0).at("unit"), i == 0 ? "A1" : "A2");
        EXPECT_EQ(record.at("outcome"), i == 0 ? "fail" : "pass");
    }
    EXPECT_EQ(kelvo_check::recordsRunOf(run, 1).firmware, "KELVO-EMU 1.0");

    // A signal that ended the run aborts every panel's, a passed one too.
    run.signal = SIGTERM;
    EXPECT_EQ(kelvo_check::recordsRunOf(run, 1).outcome, records::RunOutcome::kAborted);
}

TEST(StationRecords, OptionsNameTheRecordsThePhaseAndTheServer) {
    const struct {
        std::vector<std::string> args;
        std::string refusal;  // empty: taken
    } cases[] = {
        {{"--phase", "known-bad"}, ""},
        {{"--phase", "golden", "--db", "off"}, ""},
        {{"--phase", "gold"}, "--phase needs prod, engr, golden or known-bad"},
        {{"--db", ""}, "--db needs the path"},
        {{"--push", "postgresql://kelvo@records.line/kelvo"}, ""},
        {{"--push", "records.line"}, "--push needs the fleet's server as a postgresql:// URL"},
        {{"--push", "postgresql://h/d", "--db", "off"}, "--push sends the runs the station's records keep"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = {"kelvo-check"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        const auto result = kelvo_check::parseOptions(int(words.size()), argv.data());
        EXPECT_EQ(result.options.has_value(), c.refusal.empty()) << words[1] << ": " << result.error;
        if (!c.refusal.empty()) {
            EXPECT_THAT(result.error, HasSubstr(c.refusal));
        }
    }
}

// ---- as a station runs it ---------------------------------------------------------

// Fail, then pass, then pass: three runs of the unit, attempts 1, 2 and 3,
// each the row of its record, and the unit's yield as the report gives it.
TEST(StationRecords, ThreeRunsOfOneUnitAreItsThreeAttempts) {
    TempFolder folder;
    const std::string db = folder / "station.sqlite";
    KelvoDisplay display;
    ASSERT_GT(display.port, 0);
    Fault fault;
    fault.shiftTextPosition = true;
    fault.version = "FW 2.7";
    FaultProxy proxy(display.port, fault);
    const std::vector<std::string> common = {"--only", "link", "text.font-0", "--unit", "SN-7", "--station", "ST-1",
                                             "--operator", "ana", "--db", db};
    std::vector<std::string> records;
    for (int i = 0; i < 3; ++i) {
        std::vector<std::string> args = {i == 0 ? "tcp:127.0.0.1:" + std::to_string(proxy.port()) : "display"};
        args.insert(args.end(), common.begin(), common.end());
        records.push_back(folder / ("run" + std::to_string(i) + ".json"));
        args.insert(args.end(), {"--json", records.back()});
        const auto run = check(args);
        EXPECT_EQ(run.status, i == 0 ? 1 : 0) << run.output;
        EXPECT_THAT(run.output, HasSubstr("records: kept in " + db + "; SN-7: attempt " + std::to_string(i + 1)));
    }
    const std::vector<Row> rows = rowsOf(db);
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(r.attempt, int64_t(i + 1));
        EXPECT_EQ(r.outcome, i == 0 ? "fail" : "pass");
        EXPECT_EQ(r.firmware, i == 0 ? "FW 2.7" : "KELVO-EMU 1.0");
        EXPECT_EQ(r.unit, "SN-7");
        EXPECT_EQ(r.station, "ST-1");
        EXPECT_EQ(r.operatorName, "ana");
        EXPECT_EQ(r.phase, "prod");
        // The file the run wrote and the row are the same run.
        const Json written = readJson(records[i]);
        EXPECT_EQ(written.at("panels").at(0).at("run_id"), r.runId);
        const Json kept = Json::parse(r.record);
        EXPECT_EQ(kept.at("panels").at(0).at("run_id"), r.runId);
        EXPECT_EQ(kept.at("outcome"), r.outcome);
    }
    // The record kept is one the schema takes.
    const fs::path kept = folder / "kept.json";
    std::ofstream(kept) << rows[0].record;
    const auto facts = check_test::recordFacts(kept);
    EXPECT_EQ(facts.at("status"), "0") << facts.at("output");
    EXPECT_THAT(stepsOf(db, rows[0].runId),
                ::testing::Contains(std::make_tuple(std::string("text.font-0"), std::string("fail"),
                                                    std::string("wrong"))));

    const Json unit = report(db, folder / "unit.json", {"--unit", "SN-7"});
    EXPECT_EQ(unit["units"], 1);
    EXPECT_EQ(unit["first_pass_yield"], 0.0);
    EXPECT_EQ(unit["final_yield"], 1.0);
    EXPECT_EQ(unit["history"].size(), 3u);
}

// Two panels checked at once are two runs, each with its own row, id and
// record.
TEST(StationRecords, TwoPanelsAtOnceAreTwoRuns) {
    TempFolder folder;
    const std::string db = folder / "station.sqlite";
    const auto run = check({"display", "display", "--unit", "A1", "--unit", "A2", "--only", "link", "--db", db,
                            "--json", folder / "run.json"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("A1: attempt 1, A2: attempt 1"));
    const Json written = readJson(folder / "run.json");
    const std::vector<Row> rows = rowsOf(db);
    ASSERT_EQ(rows.size(), 2u);
    std::set<std::string> ids;
    for (const Row& r : rows) {
        const Json kept = Json::parse(r.record);
        ASSERT_EQ(kept.at("panels").size(), 1u);
        EXPECT_EQ(kept.at("panels").at(0).at("unit"), r.unit);
        const std::size_t place = r.unit == "A1" ? 0 : 1;
        EXPECT_EQ(written.at("panels").at(place).at("run_id"), r.runId);
        ids.insert(r.runId);
    }
    EXPECT_EQ(ids.size(), 2u);
}

// An engineering run changes no yield; a golden unit that fails and a
// known-bad one that passes are the station's alarms, the report's first.
TEST(StationRecords, PhasesKeepEngineeringAndReferenceRunsOutOfTheYield) {
    TempFolder folder;
    const std::string db = folder / "station.sqlite";
    KelvoDisplay display;
    ASSERT_GT(display.port, 0);
    // A panel that fails: its cursor's answer is one column off.
    auto failing = [&](const std::vector<std::string>& more) {
        Fault fault;
        fault.shiftTextPosition = true;
        FaultProxy proxy(display.port, fault);
        std::vector<std::string> args = {"tcp:127.0.0.1:" + std::to_string(proxy.port()), "--only", "text.font-0",
                                         "--db", db};
        args.insert(args.end(), more.begin(), more.end());
        return check(args);
    };
    ASSERT_EQ(check({"--only", "text.font-0", "--db", db, "--unit", "U-1"}).status, 0);
    const Json before = report(db, folder / "before.json");
    EXPECT_EQ(before["units"], 1);
    EXPECT_EQ(before["final_yield"], 1.0);

    const auto engr = failing({"--unit", "U-1", "--phase", "engr", "--json", folder / "engr.json"});
    EXPECT_EQ(engr.status, 1) << engr.output;
    EXPECT_THAT(engr.output.substr(0, engr.output.find('\n')), HasSubstr("an engineering run, kept out of yield"));
    EXPECT_EQ(readJson(folder / "engr.json").at("phase"), "engr");
    const Json after = report(db, folder / "after.json");
    EXPECT_EQ(after["runs"], 2);
    for (const char* figure : {"units", "first_pass_yield", "final_yield"}) EXPECT_EQ(after[figure], before[figure]);
    EXPECT_TRUE(after["alarms"].empty());

    EXPECT_EQ(failing({"--unit", "GOLD-1", "--phase", "golden"}).status, 1);
    EXPECT_EQ(check({"--only", "text.font-0", "--db", db, "--unit", "BAD-1", "--phase", "known-bad"}).status, 0);
    const Json alarms = report(db, folder / "alarms.json");
    EXPECT_EQ(alarms["units"], 1) << "reference units count in no yield";
    std::set<std::pair<std::string, std::string>> raised;
    for (const Json& a : alarms["alarms"]) raised.insert({a["unit"].get<std::string>(), a["phase"].get<std::string>()});
    EXPECT_EQ(raised, (std::set<std::pair<std::string, std::string>>{{"GOLD-1", "golden"}, {"BAD-1", "known-bad"}}));
    const Ran summary = kelvoRecords({"report", "--db", db});
    EXPECT_THAT(summary.out, HasSubstr("2 station alarms")) << summary.out;
}

// Records that cannot be kept end the check with status 2 and say why:
// found out at the start, before anything is sent, or at the end, the
// verdict's reports then written whole and the records as they were.
class UnkeptRecords : public ::testing::Test {
protected:
    TempFolder folder;
    const std::string db = folder / "station.sqlite";
    const std::string json = folder / "run.json";

    // kelvo-check with `args` through /bin/sh, after `setup` (a limit) and
    // through `wrapper` (another user); its status and what it said.
    check_test::Finished checkUnder(const std::string& setup, const std::string& wrapper,
                                    const std::vector<std::string>& args) {
        std::string command = setup + " exec " + wrapper + " " KELVO_CHECK_BIN;
        for (const std::string& a : args) command += " '" + a + "'";
        const auto run = view_test::runToEnd({"/bin/sh", "-c", command}, kRunLimit);
        return {run.status, run.output};
    }
    void expectSaidAtTheStart(const check_test::Finished& run) {
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_THAT(run.output, HasSubstr("kelvo-check: the station's records cannot be kept: "));
        EXPECT_THAT(run.output, Not(HasSubstr("[1/"))) << "a step ran";
        EXPECT_FALSE(fs::exists(json)) << "a report was written";
    }
    // Records with a run in them, whose write lock this process then holds
    // (as another station's process would) until the test ends.
    void holdTheirLock() {
        ASSERT_EQ(check({"--only", "link", "--db", db}).status, 0);
        std::string error;
        holder_ = records::StationStore::open(db, &error);
        ASSERT_TRUE(holder_) << error;
        held_.emplace(holder_->database());
        ASSERT_TRUE(held_->begin(&error)) << error;
    }
    void expectSaidAtTheEnd(const check_test::Finished& run, std::size_t rowsBefore) {
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_THAT(run.output, HasSubstr("kelvo-check: the run is not in the station's records: "));
        EXPECT_THAT(run.output, HasSubstr("PASSED")) << "the verdict is said as it was";
        EXPECT_EQ(check_test::recordFacts(json).at("status"), "0") << "the record is not whole";
        EXPECT_EQ(rowsOf(db).size(), rowsBefore);
    }

private:
    std::unique_ptr<records::StationStore> holder_;
    std::optional<records::SqliteTransaction> held_;
};

TEST_F(UnkeptRecords, InAFolderThatCannotBeWritten) {
    // Root writes anywhere: the check runs as nobody, whom the folder's
    // permissions bind.
    const std::string asNobody =
        ::geteuid() == 0 ? "setpriv --reuid=" + std::to_string(records_test::nobodyUid()) +
                               " --regid=" + std::to_string(records_test::nobodyGid()) + " --clear-groups"
                         : std::string();
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directory(folder / "shut");
    fs::permissions(folder / "shut", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string inShut = folder / "shut/station.sqlite";
    // No report: nobody could write one in the test's folder either.
    const auto run = checkUnder("", asNobody, {"--only", "link", "--db", inShut});
    expectSaidAtTheStart(run);
    EXPECT_FALSE(fs::exists(inShut));
}

TEST_F(UnkeptRecords, InAFileThatIsNoDatabase) {
    std::string junk(8192, '\0');
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = char(i * 37 + 11);
    std::ofstream(db) << junk;
    ::chmod(db.c_str(), 0600);
    expectSaidAtTheStart(check({"--only", "link", "--db", db, "--json", json}));
    EXPECT_EQ(slurp(db), junk);
}

// The records' file is there and usable at the start; the run's pages
// then find no room (a file size limit stands in for a full disk).
TEST_F(UnkeptRecords, OnADiskThatFillsUpByTheEnd) {
    ASSERT_EQ(check({"--only", "link", "--db", db}).status, 0);
    // 32 KiB: room for the shared-memory index SQLite makes beside the file
    // at the start, not for the run's pages.
    const auto run = checkUnder("ulimit -f 64;", "", {"--only", "text", "--db", db, "--json", json});
    expectSaidAtTheEnd(run, 1);
    EXPECT_THAT(run.output, HasSubstr("a full disk, a file size limit"));
}

// Another process holds the records' write lock for longer than a run
// waits for it.
TEST_F(UnkeptRecords, WhileAnotherProcessHoldsTheirLock) {
    ASSERT_NO_FATAL_FAILURE(holdTheirLock());
    expectSaidAtTheEnd(check({"--only", "link", "--db", db, "--json", json}), 1);
}

// After a signal the lock is waited for only briefly: the check still ends
// within a second, saying that its run is not kept.
TEST_F(UnkeptRecords, WhileAnotherProcessHoldsTheirLockASignalStillEndsTheCheckWithinASecond) {
    ASSERT_NO_FATAL_FAILURE(holdTheirLock());
    CheckProcess run({"--only", "line-rate", "--db", db});
    ASSERT_TRUE(run.waitFor("[", 10s)) << run.output();
    const auto signalled = std::chrono::steady_clock::now();
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(10s), 128 + SIGTERM) << run.output();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1s + sim::test::kHostSlack);
    EXPECT_THAT(run.output(), HasSubstr("kelvo-check: the run is not in the station's records: "));
}

// A signal ends the check within a second, and the run is kept as
// aborted, its steps not run; the push, which could take seconds, is not
// tried on the way out.
TEST(StationRecords, ARunEndedByASignalIsKeptAndNotPushed) {
    TempFolder folder;
    const std::string db = folder / "station.sqlite";
    sim::test::ListeningPeer server(16);  // takes the connection, never answers
    CheckProcess run({"--only", "line-rate", "--unit", "SN-9", "--db", db, "--push",
                      "postgresql://kelvo@" + server.address() + "/kelvo"});
    ASSERT_TRUE(run.waitFor("[", 10s)) << run.output();
    std::this_thread::sleep_for(200ms);
    const auto signalled = std::chrono::steady_clock::now();
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(10s), 128 + SIGTERM) << run.output();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1s + sim::test::kHostSlack);
    EXPECT_THAT(run.output(), Not(HasSubstr("--push")));
    const std::vector<Row> rows = rowsOf(db);
    ASSERT_EQ(rows.size(), 1u) << run.output();
    EXPECT_EQ(rows[0].outcome, "aborted");
    std::size_t notRun = 0;
    for (const auto& [id, outcome, reason] : stepsOf(db, rows[0].runId)) notRun += outcome == "not-run";
    EXPECT_GT(notRun, 0u);
}

// A server that takes the connection and never answers holds the push
// for its 3 s; a signal meanwhile ends it, and the check, within a second.
TEST(StationRecords, ASignalDuringThePushEndsItWithinASecond) {
    TempFolder folder;
    sim::test::ListeningPeer server(16);
    CheckProcess run({"--only", "link", "--db", folder / "station.sqlite", "--push",
                      "postgresql://kelvo@" + server.address() + "/kelvo"});
    ASSERT_TRUE(run.waitFor("records: kept in", 10s)) << run.output();
    const int push = server.accept(5s);
    ASSERT_GE(push, 0) << "the push never reached the server";
    const auto signalled = std::chrono::steady_clock::now();
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(10s), 128 + SIGTERM) << run.output();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1s + sim::test::kHostSlack);
    ::close(push);
}

// Without --db the records are under XDG_STATE_HOME, which for every
// program a test starts is the test's own folder, never the home; --db off
// keeps nothing.
TEST(StationRecords, TheDefaultPlaceIsTheStateFolderAndOffKeepsNone) {
    const fs::path state = test_support::testStateHome.path();
    if (const char* home = std::getenv("HOME")) {
        EXPECT_NE(fs::weakly_canonical(state).string().rfind(fs::weakly_canonical(home).string() + "/", 0), 0u)
            << state << " is in the home";
    }
    const std::string db = (state / "kelvo-check" / "records.sqlite").string();
    const std::string unit = "DEFAULT-" + std::to_string(::getpid());
    const auto kept = check({"--only", "link", "--unit", unit});
    EXPECT_EQ(kept.status, 0) << kept.output;
    EXPECT_THAT(kept.output, HasSubstr("records: kept in " + db));
    struct stat folder {};
    ASSERT_EQ(::stat((state / "kelvo-check").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    const auto off = check({"--only", "link", "--unit", unit + "-off", "--db", "off"});
    EXPECT_EQ(off.status, 0) << off.output;
    EXPECT_THAT(off.output, Not(HasSubstr("records:")));
    std::set<std::string> units;
    for (const Row& r : rowsOf(db)) units.insert(r.unit);
    EXPECT_EQ(units.count(unit), 1u);
    EXPECT_EQ(units.count(unit + "-off"), 0u);
}

// ---- eight stations and the fleet's server ------------------------------------------

constexpr int kStations = 8, kRounds = 6, kKilledStation = 7, kKilledRound = 3;

std::string stationName(int s) { return "ST-" + std::to_string(s); }
// Each unit runs twice at its station; the first run of every other one
// fails, and one unit fails both.
std::string unitOf(int s, int round) { return "S" + std::to_string(s) + "-U" + std::to_string(round / 2); }
bool fails(int s, int round) { return (round % 2 == 0 && (s + round / 2) % 2 == 0) || (s == 3 && round / 2 == 1); }

// Yield as the report counts it, from the records the runs wrote.
struct Yield {
    std::size_t runs = 0;
    std::map<std::string, std::vector<std::pair<std::string, bool>>> verdicts;  // unit: (started, passed)
    void add(const Json& record) {
        ++runs;
        const Json& panel = record.at("panels").at(0);
        const std::string outcome = panel.at("outcome");
        if (record.at("phase") == "prod" && (outcome == "pass" || outcome == "fail"))
            verdicts[panel.at("unit")].emplace_back(panel.at("started"), outcome == "pass");
    }
    void expectIn(const Json& figures, const std::string& what) {
        std::size_t firstGood = 0, finalGood = 0;
        for (auto& [unit, list] : verdicts) {
            std::sort(list.begin(), list.end());
            firstGood += list.front().second;
            finalGood += list.back().second;
        }
        EXPECT_EQ(figures["runs"], runs) << what;
        EXPECT_EQ(figures["units"], verdicts.size()) << what;
        EXPECT_DOUBLE_EQ(figures["first_pass_yield"].get<double>(), double(firstGood) / double(verdicts.size())) << what;
        EXPECT_DOUBLE_EQ(figures["final_yield"].get<double>(), double(finalGood) / double(verdicts.size())) << what;
    }
};

// Eight stations, each a kelvo-check a run with its own records and name,
// pushing at the end of every run to one server that is stopped for a few
// seconds midway; one station is killed during a run.  Once every station
// has pushed by hand, the server holds every run that ended once, and its
// report's figures are those of the records the runs wrote.
TEST(StationRecords, EightStationsThroughAnOutageOfTheServerAreAllCountedOnce) {
    PgServer server;
    ASSERT_TRUE(server.ok()) << server.problem();
    ASSERT_EQ(kelvoRecords({"init", server.url()}).status, 0);
    TempFolder folder;
    sim::test::ListeningPeer silent(256);  // a panel that never answers
    auto dbOf = [&](int s) { return folder / (stationName(s) + ".sqlite"); };
    auto recordOf = [&](int s, int round) {
        return folder / (stationName(s) + "-" + std::to_string(round) + ".json");
    };
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<CheckProcess>> runs;
        for (int s = 0; s < kStations; ++s) {
            const bool killed = s == kKilledStation && round == kKilledRound;
            std::vector<std::string> args;
            if (killed) args = {"display", "--only", "line-rate"};
            else if (fails(s, round)) args = {"tcp:" + silent.address(), "--only", "link", "--reply-ms", "100"};
            else args = {"display", "--only", "link"};
            args.insert(args.end(), {"--unit", unitOf(s, round), "--station", stationName(s), "--db", dbOf(s),
                                     "--json", recordOf(s, round), "--push", server.url()});
            runs.push_back(std::make_unique<CheckProcess>(args));
        }
        if (round == 2) {
            ASSERT_TRUE(server.stop());
        }
        if (round == kKilledRound) {
            CheckProcess& victim = *runs[kKilledStation];
            EXPECT_TRUE(victim.waitFor("line rate", 10s)) << victim.output();
            std::this_thread::sleep_for(300ms);
            victim.signal(SIGKILL);
        }
        for (int s = 0; s < kStations; ++s) {
            CheckProcess& run = *runs[std::size_t(s)];
            const bool killed = s == kKilledStation && round == kKilledRound;
            const int status = run.wait(60s);
            EXPECT_EQ(status, killed ? 128 + SIGKILL : fails(s, round) ? 1 : 0)
                << stationName(s) << " round " << round << ": " << run.output();
            if (round == 3 && !killed) {
                // The server is away: one line says so, and the verdict stands.
                EXPECT_THAT(run.output(), HasSubstr("kelvo-check: --push: ")) << stationName(s);
                EXPECT_THAT(run.output(), HasSubstr("stay pending")) << stationName(s);
            }
            if (round == kRounds - 1) {
                EXPECT_THAT(run.output(), HasSubstr("pushed to ")) << run.output();
            }
        }
        if (round == 3) {
            ASSERT_TRUE(server.start()) << server.problem();
        }
    }
    EXPECT_FALSE(fs::exists(recordOf(kKilledStation, kKilledRound)));

    Yield all;
    std::map<std::string, Yield> byStation;
    std::set<std::string> ended;
    for (int s = 0; s < kStations; ++s) {
        const Ran push = kelvoRecords({"push", "--db", dbOf(s), "--to", server.url()});
        EXPECT_EQ(push.status, 0) << push.err;
        std::set<std::string> written;
        for (int round = 0; round < kRounds; ++round) {
            if (!fs::exists(recordOf(s, round))) continue;
            const Json record = readJson(recordOf(s, round));
            written.insert(record.at("panels").at(0).at("run_id").get<std::string>());
            all.add(record);
            byStation[stationName(s)].add(record);
        }
        EXPECT_EQ(written.size(), std::size_t(s == kKilledStation ? kRounds - 1 : kRounds));
        // The station's own records: every run that ended, and no part of
        // the one killed.
        std::set<std::string> kept;
        for (const Row& r : rowsOf(dbOf(s))) kept.insert(r.runId);
        EXPECT_EQ(kept, written) << stationName(s);
        ended.insert(written.begin(), written.end());
    }

    std::string error;
    auto fleet = records::PostgresDatabase::connect(server.url(), {}, &error);
    ASSERT_TRUE(fleet) << error;
    std::vector<std::string> there;
    ASSERT_TRUE(fleet->query("SELECT run_id FROM runs", {}, [&](const records::SqlRow& r) { there.emplace_back(r.text(0)); },
                             &error))
        << error;
    EXPECT_EQ(there.size(), ended.size());
    EXPECT_EQ(std::set<std::string>(there.begin(), there.end()), ended);

    const Json figures = report(server.url(), folder / "fleet.json");
    all.expectIn(figures, "the fleet");
    ASSERT_EQ(figures["by_station"].size(), std::size_t(kStations));
    for (const Json& station : figures["by_station"]) byStation[station["station"]].expectIn(station, station["station"]);
}

}  // namespace
