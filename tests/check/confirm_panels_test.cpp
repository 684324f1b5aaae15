// --confirm with several panels at once: the questions go panel by panel,
// one before the operator at a time, each naming its panel; an answer fails
// only its own panel's step, a quit aborts every panel, and a signal ends
// the panel that waits for its turn as fast as the one being asked; and the
// turns themselves: in port order, past panels already ended, an abort
// waking every wait.
#include "tests/check/check_files.h"
#include "tests/check/check_process.h"
#include "tests/check/record_facts.h"
#include "tests/line/tcp_peer.h"
#include "tools/kelvo-check/check_run.h"
#include "tools/kelvo-check/panel_questions.h"

#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using check_test::CheckProcess;
using check_test::freshFolder;
using check_test::recordFacts;
using check_test::runCheck;
using check_test::verdictOf;
using kelvo_check::Group;
using ::testing::HasSubstr;

constexpr auto kRunLimit = 120s;  // hang guard only
const std::string kQuestion = "Does the panel show this? [y]es/[n]o/[q]uit";
const std::string kPanelA = "panel 1 (A)";
const std::string kPanelB = "panel 2 (B)";

std::vector<kelvo_check::Step> drawingSteps(std::set<Group> only) {
    kelvo_check::CheckSettings settings;
    settings.only.groups = std::move(only);
    std::vector<kelvo_check::Step> drawing;
    for (auto& step : kelvo_check::chosenSteps(settings))
        if (step.draws) drawing.push_back(std::move(step));
    return drawing;
}

// One panel's lines, their prefix taken off.
std::string linesOf(const std::string& output, const std::string& panel) {
    std::istringstream lines(output);
    std::string own;
    const std::string prefix = panel + ": ";
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) own += line.substr(prefix.size()) + "\n";
    return own;
}

// The questions in the order asked: which panel, and the step line that
// its panel ended just before it.
std::vector<std::string> questionsAsked(const std::string& output) {
    std::istringstream lines(output);
    std::vector<std::string> asked;
    std::map<std::string, std::string> lastBegun;  // panel -> its last step line without a verdict
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find("): ");
        if (line.rfind("panel ", 0) != 0 || colon == std::string::npos) continue;
        const std::string panel = line.substr(0, colon + 1);
        const std::string rest = line.substr(colon + 3);
        if (rest == kQuestion) asked.push_back(panel + " " + lastBegun[panel]);
        else if (rest.size() > 4 && rest.compare(rest.size() - 4, 4, "... ") == 0) lastBegun[panel] = rest;
    }
    return asked;
}

// As the progress numbers it: by its place in the whole plan.
std::string stepLine(const kelvo_check::Step& step) {
    return "[" + std::to_string(step.number) + "/" + std::to_string(kelvo_check::planSize()) + "] " +
           kelvo_check::stepTitle(step) + " ... ";
}

std::string repeated(const std::string& line, std::size_t times) {
    std::string all;
    for (std::size_t i = 0; i < times; ++i) all += line;
    return all;
}

const std::set<Group> kGroups = {Group::kText, Group::kRecovery};

// Every picture of panel 1 in the order of its steps, then panel 2's.
std::vector<std::string> expectedOrder() {
    kelvo_check::CheckSettings settings;
    settings.only.groups = kGroups;
    const auto steps = kelvo_check::chosenSteps(settings);
    std::vector<std::string> order;
    for (const std::string& panel : {kPanelA, kPanelB})
        for (const auto& step : steps)
            if (step.draws) order.push_back(panel + " " + stepLine(step));
    return order;
}

std::vector<std::string> panelArgs(const fs::path& dir) {
    return {"display", "display", "--unit", "A", "--unit", "B", "--only", "text", "recovery", "--confirm",
            "--json", (dir / "record.json").string(), "--junit", (dir / "check.xml").string()};
}

// The turn passes in the order of the ports, past panels that have ended
// already, and a panel that waits for it is woken as soon as it comes.
TEST(QuestionTurns, GoInPortOrderPastPanelsAlreadyEnded) {
    kelvo_check::QuestionTurns turns(3);
    turns.finished(1);  // panel 2 ended before panel 1 did
    auto third = std::async(std::launch::async, [&turns] { return turns.await(2); });
    EXPECT_EQ(third.wait_for(300ms), std::future_status::timeout) << "panel 3 asked before panel 1 ended";
    EXPECT_TRUE(turns.await(0));
    turns.finished(0);
    ASSERT_EQ(third.wait_for(1s), std::future_status::ready);
    EXPECT_TRUE(third.get());
}

TEST(QuestionTurns, AnAbortEndsEveryWaitAndKeepsItsFirstReason) {
    kelvo_check::QuestionTurns turns(3);
    auto second = std::async(std::launch::async, [&turns] { return turns.await(1); });
    auto third = std::async(std::launch::async, [&turns] { return turns.await(2); });
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
    turns.abort("the operator quit at step 2 of panel 1 (A)");
    turns.abort("a later reason");
    ASSERT_EQ(second.wait_for(1s), std::future_status::ready);
    ASSERT_EQ(third.wait_for(1s), std::future_status::ready);
    EXPECT_FALSE(second.get());
    EXPECT_FALSE(third.get());
    EXPECT_FALSE(turns.await(0)) << "not even the panel whose turn it is asks after an abort";
    EXPECT_EQ(turns.abortedBy(), "the operator quit at step 2 of panel 1 (A)");
}

TEST(ConfirmedPanelByPanel, EveryPictureOfEachPanelIsAskedOnceInItsTurn) {
    const fs::path dir = freshFolder("confirm_panels");
    const std::size_t pictures = drawingSteps(kGroups).size();
    ASSERT_GT(pictures, 5u);
    const auto run = runCheck(panelArgs(dir), repeated("y\n", 2 * pictures), kRunLimit);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(questionsAsked(run.output), expectedOrder()) << run.output;
    for (const std::string& panel : {kPanelA, kPanelB}) {
        const std::string own = linesOf(run.output, panel);
        EXPECT_THAT(own, HasSubstr("kelvo-check: PASSED")) << panel;
        EXPECT_THAT(own, HasSubstr("pictures: " + std::to_string(pictures) + " confirmed, 0 differ, 0 owed")) << panel;
    }
    EXPECT_THAT(run.output, HasSubstr("kelvo-check: 2 panels: 2 passed, 0 failed, 0 could not run"));
    const auto facts = recordFacts(dir / "record.json");
    ASSERT_EQ(facts.at("status"), "0") << facts.at("output");
    EXPECT_EQ(facts.at("outcomes"), "pass,pass");
    const std::string all = std::to_string(pictures) + "/0/0";
    EXPECT_EQ(facts.at("pictures"), all + "," + all);
}

TEST(ConfirmedPanelByPanel, ANoFailsOnlyThatPanelsStep) {
    const fs::path dir = freshFolder("confirm_panels_no");
    const auto drawing = drawingSteps(kGroups);
    const std::size_t pictures = drawing.size();
    ASSERT_GT(pictures, 5u);
    // Panel 1's answers first, then panel 2's: its third picture differs.
    const std::string answers =
        repeated("y\n", pictures) + "y\ny\nn a smudge at the left\n" + repeated("y\n", pictures - 3);
    const auto run = runCheck(panelArgs(dir), answers, kRunLimit);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(questionsAsked(run.output), expectedOrder()) << run.output;
    const std::string a = linesOf(run.output, kPanelA), b = linesOf(run.output, kPanelB);
    EXPECT_THAT(a, HasSubstr("kelvo-check: PASSED"));
    EXPECT_THAT(b, HasSubstr("kelvo-check: FAILED"));
    EXPECT_THAT(b, HasSubstr("pictures: " + std::to_string(pictures - 1) + " confirmed, 1 differ, 0 owed"));
    const std::string differing = kelvo_check::stepTitle(drawing[2]);
    EXPECT_EQ(verdictOf(a, differing), "ok") << a;
    EXPECT_EQ(verdictOf(b, differing), "FAILED") << b;
    EXPECT_EQ(verdictOf(b, kelvo_check::stepTitle(drawing[3])), "ok") << b;
    EXPECT_THAT(run.output, HasSubstr("kelvo-check: 2 panels: 1 passed, 1 failed, 0 could not run"));
    const auto facts = recordFacts(dir / "record.json");
    ASSERT_EQ(facts.at("status"), "0") << facts.at("output");
    EXPECT_EQ(facts.at("outcomes"), "pass,fail");
    EXPECT_EQ(facts.at("reasons"), "differs");
    EXPECT_EQ(facts.at("notes"), "a smudge at the left");
}

TEST(ConfirmedPanelByPanel, AQuitAbortsEveryPanel) {
    const fs::path dir = freshFolder("confirm_panels_quit");
    auto args = panelArgs(dir);
    args.insert(args.end(), {"--report", (dir / "report").string()});
    const auto run = runCheck(args, "y\nq\n", kRunLimit);
    EXPECT_EQ(run.status, 1) << run.output;
    const auto asked = questionsAsked(run.output);
    ASSERT_EQ(asked.size(), 2u) << run.output;
    EXPECT_EQ(asked[1].rfind(kPanelA, 0), 0u) << "the quit came at panel 1's second question";
    const std::string why = "the operator quit at step 3 of " + kPanelA;  // text.font-1
    for (const std::string& panel : {kPanelA, kPanelB})
        EXPECT_THAT(linesOf(run.output, panel), HasSubstr("kelvo-check: ABORTED (" + why + ")")) << panel;
    EXPECT_THAT(run.output, HasSubstr("kelvo-check: 2 panels: 0 passed, 0 failed, 0 could not run, 2 aborted"));
    const auto facts = recordFacts(dir / "record.json");
    ASSERT_EQ(facts.at("status"), "0") << facts.at("output");
    EXPECT_EQ(facts.at("outcomes"), "aborted,aborted");
    EXPECT_EQ(facts.at("aborted"), why + "|" + why);
    std::ifstream page(dir / "report" / "index.html");
    const std::string html{std::istreambuf_iterator<char>(page), std::istreambuf_iterator<char>()};
    EXPECT_THAT(html, HasSubstr("<h1>kelvo-check: ABORTED, 2 panels</h1>"));
}

// A panel that could not be checked at all outweighs an abort.
TEST(ConfirmedPanelByPanel, APanelThatCannotRunMakesAnAbortedRunStatusTwo) {
    const fs::path dir = freshFolder("confirm_panels_error");
    const auto run = runCheck({"display", (dir / "no-such-device").string(), "--only", "recovery", "--confirm",
                               "--json", (dir / "record.json").string()},
                              "q\n", kRunLimit);
    EXPECT_EQ(run.status, 2) << run.output;
    const auto facts = recordFacts(dir / "record.json");
    ASSERT_EQ(facts.at("status"), "0") << facts.at("output");
    EXPECT_EQ(facts.at("outcomes"), "aborted,error");
}

// Panel 2 says nothing and is owed a reply it would wait 20 s for (10 s and
// as long again for a late one) while panel 1's first picture is asked
// about: the quit ends its wait too, and the run, within a second.
TEST(ConfirmedPanelByPanel, AQuitEndsASilentPanelsWaitForItsReplyAtOnce) {
    sim::test::ListeningPeer silent;  // connected by the kernel; nobody answers
    const fs::path dir = freshFolder("confirm_panels_silent");
    CheckProcess check({"display", "tcp:" + silent.address(), "--unit", "A", "--unit", "B", "--only", "text",
                        "--reply-ms", "10000", "--confirm", "--json", (dir / "record.json").string()},
                       CheckProcess::Input::kText, "q\n");
    ASSERT_TRUE(check.waitFor(kPanelA + ": " + kQuestion, 10s)) << check.output();
    const auto asked = std::chrono::steady_clock::now();
    const int status = check.wait(30s);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_EQ(status, 1) << check.output();
    const std::string why = "the operator quit at step 2 of " + kPanelA;  // text.font-0
    EXPECT_THAT(linesOf(check.output(), kPanelB), HasSubstr("kelvo-check: ABORTED (" + why + ")")) << check.output();
    const auto facts = recordFacts(dir / "record.json");
    ASSERT_EQ(facts.at("status"), "0") << facts.at("output");
    EXPECT_EQ(facts.at("outcomes"), "aborted,aborted");
    EXPECT_EQ(facts.at("aborted"), why + "|" + why);
}

// Panel 2 waits for its turn while panel 1's question is on the terminal:
// a signal ends both within a second.
TEST(ConfirmedPanelByPanel, ASignalEndsThePanelThatWaitsItsTurn) {
    CheckProcess check({"display", "display", "--unit", "A", "--unit", "B", "--only", "recovery", "--confirm"},
                       CheckProcess::Input::kTerminal);
    ASSERT_TRUE(check.waitFor("q: end the check", 10s)) << check.output();
    ASSERT_TRUE(check.waitFor(kPanelA + ": [48/52]", 1s)) << "panel 1's picture comes first\n" << check.output();
    const auto began = std::chrono::steady_clock::now();
    check.signal(SIGTERM);
    const int status = check.wait(5s);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
    EXPECT_EQ(status, 128 + SIGTERM) << check.output();
    EXPECT_THAT(check.output(), HasSubstr(kPanelB + ": kelvo-check: INTERRUPTED"));
}

}  // namespace
