// The plan of steps as runs choose from it: every step with a stable id and
// its number in the full plan, a step run alone finding the display as the
// full plan leaves it, --list, --only by id, and --rerun-failed from an
// earlier record, refused for another unit.
#include "sim/display/display.h"
#include "tests/check/check_files.h"
#include "tests/check/check_process.h"
#include "tests/check/fault_proxy.h"
#include "tests/check/kelvo_display_child.h"
#include "tools/kelvo-check/record.h"
#include "tools/kelvo-check/rerun.h"
#include "tools/kelvo-check/steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using check_test::freshFolder;
using check_test::runCheck;
using check_test::slurp;
using kelvo_check::Step;
using ::testing::HasSubstr;

constexpr auto kRunLimit = 120s;  // hang guard only

TEST(StepPlan, EveryStepHasAnIdOfItsOwnAndItsNumberInThePlan) {
    const auto plan = kelvo_check::checkSteps();
    ASSERT_GE(plan.size(), 52u);
    EXPECT_EQ(plan.size(), kelvo_check::planSize());
    const std::regex form(R"(^(link|text|graphics|cursor-modes|line-rate|recovery|eeprom)\.[a-z0-9]+(-[a-z0-9]+)*$)");
    std::set<std::string> ids;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const Step& step = plan[i];
        EXPECT_EQ(step.number, int(i + 1)) << step.id;
        EXPECT_TRUE(std::regex_match(step.id, form)) << step.id;
        EXPECT_EQ(step.id.substr(0, step.id.find('.')), kelvo_check::groupId(step.group)) << step.id;
        EXPECT_TRUE(ids.insert(step.id).second) << step.id << " twice";
    }
    // The names that runs and records use stay what they were.
    EXPECT_EQ(plan[14].id, "graphics.line-replace");
    EXPECT_EQ(plan[14].number, 15);
}

// What the display is left with that a step may depend on without setting
// it itself.
struct DisplayState {
    sim::display::WriteMode graphicsMode, textMode;
    int textFont, cursorMode, column, row, x, y;
    bool operator==(const DisplayState&) const = default;
};

DisplayState stateAfter(const std::vector<std::string>& runs) {
    sim::display::Display display;
    sim::Nanos at{0};
    for (const std::string& bytes : runs)
        for (char byte : bytes) display.feed(uint8_t(byte), at += std::chrono::microseconds(100));
    const auto text = display.textPosition();
    const auto graphics = display.graphicsPosition();
    return {display.graphicsWriteMode(), display.textWriteMode(), display.textFontNumber(), display.cursorMode(),
            text.column, text.row, graphics.x, graphics.y};
}

// Each step chosen alone (the bytes a run sends for it) leaves the display
// in the state the full plan leaves it in after that step: its write mode,
// its scene and its cursors are what the step checks, not what happened to
// be left over.
TEST(StepPlan, AStepChosenAloneFindsTheDisplayAsTheFullPlanLeavesIt) {
    const auto plan = kelvo_check::checkSteps();
    std::vector<std::string> sofar;
    for (const Step& step : plan) {
        sofar.push_back(step.bytes);
        // Their queries neither read nor change the screen's state.
        if (step.group == kelvo_check::Group::kLink || step.group == kelvo_check::Group::kEeprom) continue;
        kelvo_check::StepChoice alone;
        alone.ids.insert(step.id);
        const auto chosen = kelvo_check::chooseSteps(alone);
        ASSERT_FALSE(chosen.empty()) << step.id;
        ASSERT_EQ(chosen.back().id, step.id);
        EXPECT_EQ(chosen.back().number, step.number);
        std::vector<std::string> sent;
        for (const Step& s : chosen) sent.push_back(s.bytes);
        EXPECT_TRUE(stateAfter(sent) == stateAfter(sofar)) << step.id;
    }
}

TEST(StepPlan, AChoiceKeepsThePlansOrderAndTakesWhatAStepMustFollow) {
    kelvo_check::StepChoice choice;
    choice.ids = {"recovery.unknown-command", "link.version", "eeprom.all-free-after-erase"};
    choice.groups = {kelvo_check::Group::kCursorModes};
    std::vector<std::string> ids;
    for (const Step& s : kelvo_check::chooseSteps(choice)) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"link.version", "cursor-modes.mode-0", "cursor-modes.mode-1",
                                             "cursor-modes.mode-2", "cursor-modes.mode-3", "cursor-modes.mode-4",
                                             "cursor-modes.mode-5", "cursor-modes.mode-6", "recovery.unknown-command",
                                             "eeprom.erase", "eeprom.all-free-after-erase"}));
    // The whole plan is sent as it is, with no prelude anywhere.
    const auto plan = kelvo_check::checkSteps();
    const auto all = kelvo_check::chooseSteps({});
    ASSERT_EQ(all.size(), plan.size());
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].bytes, plan[i].bytes) << all[i].id;
}

// ---- --rerun-failed, from the record's text ----------------------------------------

// A record as --json writes it, reduced to what a rerun reads.
using Panels = std::vector<nlohmann::json>;
using Steps = std::vector<nlohmann::json>;

std::string recordOf(int version, const Panels& panels) {
    nlohmann::json record = {{"schema_version", version}, {"tool", "kelvo-check"}};
    record["panels"] = panels;
    return record.dump();
}

nlohmann::json panelOf(const nlohmann::json& unit, const Steps& steps, const char* outcome = "fail") {
    nlohmann::json panel = {{"unit", unit}, {"outcome", outcome}};
    panel["steps"] = steps;
    return panel;
}

nlohmann::json stepOf(const std::string& id, const char* outcome) {
    return {{"id", id}, {"outcome", outcome}};
}

TEST(Rerun, ChoosesWhatFailedOrDidNotRunForTheSameUnitAlone) {
    const Steps steps = {stepOf("link.version", "pass"), stepOf("text.font-0", "fail"),
                         stepOf("text.font-1", "not-run"), stepOf("eeprom.erase", "skipped")};
    const struct {
        const char* name;
        std::string record;
        std::vector<std::string> units;
        std::size_t ports;
        std::set<std::string> chosen;  // empty: refused
        std::string saying;
    } cases[] = {
        {"the same unit", recordOf(3, Panels{panelOf("SN-1", steps)}), {"SN-1"}, 1, {"text.font-0", "text.font-1"}, ""},
        {"another unit", recordOf(3, Panels{panelOf("SN-1", steps)}), {"SN-2"}, 1, {},
         "the record is of unit \"SN-1\"; this run checks unit \"SN-2\""},
        {"no unit given", recordOf(3, Panels{panelOf("SN-1", steps)}), {}, 1, {}, "this run names no unit"},
        {"a unit given, none recorded", recordOf(3, Panels{panelOf(nullptr, steps)}), {"SN-1"}, 1, {},
         "the record is of a panel checked without --unit"},
        {"a unit among several", recordOf(3, Panels{panelOf("A", steps), panelOf("B", Steps{stepOf("text.font-2", "fail")})}),
         {"B"}, 1, {"text.font-2"}, ""},
        {"several ports: every panel's", recordOf(3, Panels{panelOf("A", steps), panelOf("B", Steps{stepOf("text.font-2", "fail")})}),
         {"A", "B"}, 2, {"text.font-0", "text.font-1", "text.font-2"}, ""},
        {"a unit not among them", recordOf(3, Panels{panelOf("A", steps), panelOf("B", steps)}), {"C"}, 1, {},
         "the record holds no panel of unit \"C\" (it holds \"A\", \"B\")"},
        {"one that could not run ran nothing", recordOf(3, Panels{panelOf("SN-1", Steps{}, "error")}),
         {"SN-1"}, 1, {"*"}, ""},
        {"everything passed", recordOf(3, Panels{panelOf("SN-1", Steps{stepOf("link.version", "pass")}, "pass")}), {"SN-1"},
         1, {}, "nothing to rerun"},
        {"version 2, by group and name",
         recordOf(2, Panels{panelOf("SN-1", Steps{{{"group", "graphics"}, {"name", "line, REPLACE"}, {"outcome", "fail"}}})}),
         {"SN-1"}, 1, {"graphics.line-replace"}, ""},
        {"a step it does not have", recordOf(3, Panels{panelOf("SN-1", Steps{stepOf("text.font-99", "fail")})}), {"SN-1"}, 1,
         {}, "a step that this kelvo-check does not have: \"text.font-99\""},
        {"version 1", nlohmann::json::array({{{"tool", "kelvo-check"}}}).dump(), {}, 1, {}, "no record of kelvo-check's"},
        {"a later version", recordOf(kelvo_check::kRecordSchemaVersion + 1, Panels{panelOf("SN-1", steps)}), {"SN-1"}, 1, {},
         "schema version " + std::to_string(kelvo_check::kRecordSchemaVersion + 1)},
        {"another tool's JSON", R"({"tool":"other","panels":[]})", {}, 1, {}, "no record of kelvo-check's"},
        {"no JSON", "schema_version: 3", {}, 1, {}, "no JSON"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto choice = kelvo_check::rerunChoice(c.record, c.units, c.ports, &error);
        if (c.chosen.empty()) {
            EXPECT_FALSE(choice) << c.name;
            EXPECT_THAT(error, HasSubstr(c.saying)) << c.name;
        } else if (c.chosen == std::set<std::string>{"*"}) {
            ASSERT_TRUE(choice) << c.name << ": " << error;
            EXPECT_EQ(choice->ids.size(), kelvo_check::planSize()) << c.name;
        } else {
            ASSERT_TRUE(choice) << c.name << ": " << error;
            EXPECT_EQ(choice->ids, c.chosen) << c.name;
        }
    }
}

// ---- as a process --------------------------------------------------------------

TEST(StepPlanOnTheCommandLine, ListPrintsThePlanAndOpensNoPort) {
    const auto run = runCheck({"/dev/kelvo-check-no-such-device", "--list"}, kRunLimit);
    EXPECT_EQ(run.status, 0) << run.output;
    std::istringstream lines(run.output);
    const std::regex line(R"(^ *(\d+)  ([a-z.0-9-]+) +([a-z-]+) +(.+)$)");
    int n = 0;
    for (std::string text; std::getline(lines, text); ++n) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        EXPECT_EQ(std::stoi(m[1]), n + 1) << text;
        EXPECT_EQ(m[2].str().rfind(m[3].str() + ".", 0), 0u) << text;
    }
    EXPECT_GE(n, 52) << run.output;
    EXPECT_THAT(run.output, HasSubstr("15  graphics.line-replace "));
}

// One step chosen by its id runs alone, under the number it has in the
// full plan, on the terminal and in the record.
TEST(StepPlanOnTheCommandLine, OnlyAnIdRunsThatStepUnderItsNumber) {
    const fs::path dir = freshFolder("only-id");
    const auto run = runCheck({"--only", "graphics.circle-set", "--json", (dir / "record.json").string()}, kRunLimit);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("[36/52] graphics: circle, SET ... ok"));
    const auto record = nlohmann::json::parse(slurp(dir / "record.json"));
    const auto& steps = record.at("panels").at(0).at("steps");
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].at("id"), "graphics.circle-set");
    EXPECT_EQ(steps[0].at("number"), 36);
}

// Steps chosen apart from each other, against a display that earlier
// commands left in another state: each one's prelude sets up what it
// depends on, and every one passes.
TEST(StepPlanOnTheCommandLine, StepsChosenApartPassOnADisplayLeftInAnotherState) {
    check_test::KelvoDisplay display;
    ASSERT_NE(display.port, 0);
    const std::string port = "tcp:127.0.0.1:" + std::to_string(display.port);
    // Font 8, text write mode SET, cursor mode 4 and the text cursor elsewhere.
    ASSERT_EQ(runCheck({port, "--only", "text.font-8,cursor-modes.mode-4"}, kRunLimit).status, 0);
    std::string every;
    const auto plan = kelvo_check::checkSteps();
    for (std::size_t i = 1; i < plan.size(); i += 2) every += (every.empty() ? "" : ",") + plan[i].id;
    const auto run = runCheck({port, "--baud", "115200", "--only", every}, kRunLimit);
    EXPECT_EQ(run.status, 0) << run.output;
}

// The units whose steps failed are rerun on those steps alone, under their
// plan numbers; another unit's record is refused before anything is sent.
TEST(StepPlanOnTheCommandLine, RerunFailedRunsWhatFailedForTheSameUnit) {
    check_test::KelvoDisplay display;
    ASSERT_NE(display.port, 0);
    check_test::Fault shift;
    shift.shiftTextPosition = true;
    check_test::FaultProxy proxy(display.port, shift);
    const fs::path dir = freshFolder("rerun");
    const auto first = runCheck({"tcp:127.0.0.1:" + std::to_string(proxy.port()), "--baud", "115200", "--only",
                                 "link", "text", "--unit", "SN-9", "--json", (dir / "first.json").string()},
                                kRunLimit);
    ASSERT_EQ(first.status, 1) << first.output;
    std::set<std::string> failed;
    const auto firstRecord = nlohmann::json::parse(slurp(dir / "first.json"));
    for (const auto& step : firstRecord.at("panels").at(0).at("steps"))
        if (step.at("outcome") == "fail" || step.at("outcome") == "not-run") failed.insert(step.at("id"));
    ASSERT_FALSE(failed.empty());
    ASSERT_EQ(failed.count("link.version"), 0u);

    const auto rerun = runCheck({"display", "--unit", "SN-9", "--rerun-failed", (dir / "first.json").string(),
                                 "--json", (dir / "rerun.json").string()},
                                kRunLimit);
    EXPECT_EQ(rerun.status, 0) << rerun.output;
    std::set<std::string> ran;
    const auto rerunRecord = nlohmann::json::parse(slurp(dir / "rerun.json"));
    for (const auto& step : rerunRecord.at("panels").at(0).at("steps"))
        ran.insert(step.at("id"));
    EXPECT_EQ(ran, failed);
    EXPECT_THAT(rerun.output, HasSubstr("[2/52] text: font 0 (8x8) ... ok"));

    const auto other = runCheck({"display", "--unit", "SN-10", "--rerun-failed", (dir / "first.json").string()},
                                kRunLimit);
    EXPECT_EQ(other.status, 2) << other.output;
    EXPECT_THAT(other.output, HasSubstr("the record is of unit \"SN-9\"; this run checks unit \"SN-10\""));
    EXPECT_THAT(other.output, ::testing::Not(HasSubstr("[2/52]"))) << "a step ran";
    for (const std::string& broken : {std::string("{\"tool\":"), std::string("[1, 2]")}) {
        std::ofstream(dir / "broken.json") << broken;
        const auto refused = runCheck({"--rerun-failed", (dir / "broken.json").string()}, kRunLimit);
        EXPECT_EQ(refused.status, 2) << refused.output;
        EXPECT_THAT(refused.output, HasSubstr("--rerun-failed " + (dir / "broken.json").string() + ": "));
    }
}

}  // namespace
