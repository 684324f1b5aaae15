// kelvo-check --confirm as a station's program and as an operator drive it:
// answers as lines on standard input (every picture confirmed, one that
// differs with its note in the reports, quitting, the input's end, an
// answer asked again), a panel whose drawings land elsewhere caught only by
// the eye, and keys on a terminal, with the expected screen drawn on it, in
// a browser, and the terminal given back.
#include "sim/display/display.h"
#include "sim/display/terminal_renderer.h"
#include "tests/check/check_files.h"
#include "tests/check/check_process.h"
#include "tests/check/fault_proxy.h"
#include "tests/check/kelvo_display_child.h"
#include "tests/check/record_facts.h"
#include "tests/view/view_test_support.h"
#include "tools/kelvo-check/check_run.h"
#include "tools/kelvo-display/screen_view.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using check_test::CheckProcess;
using check_test::freshFolder;
using check_test::slurp;
using check_test::recordFacts;
using check_test::runCheck;
using check_test::verdictOf;
using kelvo_check::Group;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kRunLimit = 120s;  // hang guard only
// The words both ways of asking share. With answers as lines the question ends its line, so those
// tests look for it with a newline after it; on a terminal it is followed by " | Ctrl+C ends" and
// the step.
const std::string kQuestion = "Does the panel show this? [y]es/[n]o/[q]uit";

// Counts matches that do not overlap, as each search resumes after the whole of the last match:
// "aa" is found twice in "aaaa". `part` must not be empty, or the search would never move on.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Takes the plan from the tool's own code, so the counts and names expected here follow it when
// steps are added. The tests pass an empty set for a run without --only.
std::vector<kelvo_check::Step> stepsOf(std::set<Group> only) {
    kelvo_check::CheckSettings settings;
    settings.only.groups = std::move(only);
    return kelvo_check::chosenSteps(settings);
}

// Adds `draws` as 0 or 1. The sum is both the number of questions a run to its end asks and the
// number of answers it needs.
std::size_t drawingSteps(std::set<Group> only) {
    std::size_t n = 0;
    for (const auto& step : stepsOf(std::move(only))) n += step.draws;
    return n;
}

std::string repeated(const std::string& line, std::size_t times) {
    std::string all;
    for (std::size_t i = 0; i < times; ++i) all += line;
    return all;
}

// Whether the JUnit file reads as XML, as a CI server would read it.
bool isWellFormedXml(const fs::path& file, std::string* why) {
    // The reader's output goes to `why` on success too; only exit status 0 counts as well formed.
    const auto run = view_test::runToEnd({PYTHON3_BIN, JUNIT_SUMMARY, file.string()}, 30s);
    *why = run.output;
    return run.status == 0;
}

// ---- the pictures asked about -------------------------------------------------------

sim::display::Framebuffer screenAfter(const std::vector<const kelvo_check::Step*>& steps) {
    // Plays the steps one after another into a fresh display, on a made-up clock that moves 100
    // microseconds per byte: the first byte arrives at 100 microseconds, the tenth at 1
    // millisecond. The clock runs on across steps, so time never goes back for the display.
    sim::display::Display display;
    sim::Nanos at{0};
    for (const auto* step : steps)
        for (char byte : step->bytes) display.feed(uint8_t(byte), at += std::chrono::microseconds(100));
    return display.framebuffer();
}

// Each text step's picture holds its own drawing alone, as if it ran first:
// nothing of the steps before it is left to tell apart on the panel.
TEST(TextSteps, EachShowsItsOwnDrawingAlone) {
    // `sofar` keeps pointers into this vector, so it has to stay alive and unchanged for the whole
    // loop.
    const auto steps = stepsOf({Group::kText});
    // Without a lower bound an empty group would pass with nothing compared.
    ASSERT_GT(steps.size(), 10u);
    std::vector<const kelvo_check::Step*> sofar;
    for (const auto& step : steps) {
        sofar.push_back(&step);
        EXPECT_TRUE(step.draws) << step.name;
        // At the third step, for example, the screen after steps one to three must equal the
        // screen of the third step played alone into a new display.
        EXPECT_TRUE(screenAfter(sofar).samePixels(screenAfter({&step}))) << step.name << " shows more than itself";
    }
}

// ---- answers as lines ------------------------------------------------------------

TEST(ConfirmedByStandardInput, YesToEveryPicturePassesWithEachConfirmed) {
    const fs::path dir = freshFolder("confirm_all");
    // Counted from the plan, not written down, because the input must hold exactly one answer per
    // picture: one too few ends the run aborted, one too many is reported as not used.
    const std::size_t pictures = drawingSteps({});
    ASSERT_GT(pictures, 30u);
    const auto run = runCheck({"--confirm", "--junit", (dir / "check.xml").string(), "--json",
                               (dir / "record.json").string()},
                              repeated("y\n", pictures), kRunLimit);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("kelvo-check: PASSED"));
    EXPECT_EQ(occurrences(run.output, kQuestion + "\n"), pictures) << "one question per step that draws";
    EXPECT_THAT(run.output, HasSubstr("pictures: " + std::to_string(pictures) + " confirmed, 0 differ, 0 owed"));
    EXPECT_EQ(verdictOf(run.output, "link: version (?V)"), "ok") << "a step that draws nothing is not asked about";
    const std::string xml = slurp(dir / "check.xml");
    EXPECT_EQ(occurrences(xml, "<property name=\"picture\" value=\"confirmed\"/>"), pictures);
    EXPECT_THAT(xml, HasSubstr("pictures: " + std::to_string(pictures) + " confirmed, 0 differ, 0 owed"));
    const auto facts = recordFacts(dir / "record.json");
    ASSERT_EQ(facts.at("status"), "0") << facts.at("output");
    EXPECT_EQ(facts.at("outcomes"), "pass");
    // The three numbers are confirmed, differing and owed pictures, in that order, as in the
    // summary line of the output.
    EXPECT_EQ(facts.at("pictures"), std::to_string(pictures) + "/0/0");
    EXPECT_EQ(facts.at("aborted"), "None");
    std::string why;
    EXPECT_TRUE(isWellFormedXml(dir / "check.xml", &why)) << why;
}

TEST(ConfirmedByStandardInput, OneNoFailsThatStepWithItsNoteInEveryReport) {
    const fs::path dir = freshFolder("confirm_no");
    // The first line confirms step 48; the second fails step 49, and what follows its "n" is the
    // note. The note carries markup and a BEL byte on purpose, since each report has its own rule
    // for writing such text.
    const auto run = runCheck({"--only", "recovery", "--confirm", "--report", (dir / "report").string(), "--junit",
                               (dir / "check.xml").string(), "--json", (dir / "record.json").string()},
                              "y\nn the <i>ok</i> is missing\x07\n", kRunLimit);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(verdictOf(run.output, "recovery: malformed command, then a query"), "ok") << run.output;
    EXPECT_EQ(verdictOf(run.output, "recovery: unknown command, then a query"), "FAILED") << run.output;
    EXPECT_THAT(run.output, HasSubstr("differs: the panel does not show the expected picture; the operator's note: "
                                      "the <i>ok</i> is missing^G"));
    // Searches the whole output, as the note might be printed in more than one place; only the
    // visible form ^G may appear.
    EXPECT_EQ(run.output.find('\x07'), std::string::npos) << "a control byte of the note reached the terminal";
    EXPECT_THAT(run.output, HasSubstr("pictures: 1 confirmed, 1 differ, 0 owed"));

    const std::string page = slurp(dir / "report" / "index.html");
    EXPECT_THAT(page, HasSubstr("differs: the operator said the panel does not show this picture: "
                                "the &lt;i&gt;ok&lt;/i&gt; is missing^G"));
    EXPECT_THAT(page, HasSubstr("The operator confirmed that the panel shows this picture."));
    // The escaped text contains no "<i>", so this fails as soon as the page holds the note
    // unescaped in any place, even beside an escaped copy.
    EXPECT_THAT(page, Not(HasSubstr("<i>ok")));

    const std::string xml = slurp(dir / "check.xml");
    // In the XML the note stands inside attribute values, where its angle brackets must be
    // escaped; the apostrophe of "operator's" around it becomes &#39; as well.
    const std::string note = "the &lt;i&gt;ok&lt;/i&gt; is missing^G";
    EXPECT_THAT(xml, HasSubstr("<failure type=\"differs\" message=\"differs: the panel does not show the expected "
                               "picture; the operator&#39;s note: " + note + "\""));
    EXPECT_THAT(xml, HasSubstr("<property name=\"picture-note\" value=\"" + note + "\"/>"));
    const auto facts = recordFacts(dir / "record.json");
    ASSERT_EQ(facts.at("status"), "0") << facts.at("output");
    EXPECT_EQ(facts.at("outcomes"), "fail");
    EXPECT_EQ(facts.at("reasons"), "differs");
    // The record gives the angle brackets back as typed, while the control byte stays in its
    // visible form.
    EXPECT_EQ(facts.at("notes"), "the <i>ok</i> is missing^G");
    EXPECT_EQ(facts.at("pictures"), "1/1/0");
    std::string why;
    EXPECT_TRUE(isWellFormedXml(dir / "check.xml", &why)) << why;
}

TEST(ConfirmedByStandardInput, QuitAbortsTheRunWithTheRestNotRun) {
    const fs::path dir = freshFolder("confirm_quit");
    const auto steps = stepsOf({Group::kText});
    // The last "y" is there to be left unread: after the quit it must neither confirm a picture
    // nor bring up another question.
    const auto run = runCheck({"--only", "text", "--confirm", "--report", (dir / "report").string(), "--junit",
                               (dir / "check.xml").string(), "--json", (dir / "record.json").string()},
                              "y\nq\ny\n", kRunLimit);
    EXPECT_EQ(run.status, 1) << run.output;
    // Steps are named by their numbers in the whole plan: the text group's
    // second is step 3.
    EXPECT_THAT(run.output, HasSubstr("kelvo-check: ABORTED (the operator quit at step 3)"));
    EXPECT_EQ(occurrences(run.output, kQuestion), 2u) << "nothing asked after the quit";
    // An ok here rests on the replies alone. The run still exits with 1, because the quit aborts
    // it.
    EXPECT_EQ(verdictOf(run.output, "text: " + steps[1].name), "ok") << "its replies passed; its picture is owed";
    // Two steps of the group ran, the confirmed one and the one quit at. Steps 4 to 14 are 11
    // steps, so the group has 13, numbered 2 to 14.
    EXPECT_THAT(run.output, HasSubstr("[4-14/52] " + std::to_string(steps.size() - 2) +
                                      " steps not run (the operator quit at step 3)"));
    EXPECT_THAT(run.output, HasSubstr("pictures: 1 confirmed, 0 differ, 1 owed"));
    EXPECT_THAT(slurp(dir / "report" / "index.html"), HasSubstr("<h1>kelvo-check: ABORTED</h1>"));
    const std::string xml = slurp(dir / "check.xml");
    EXPECT_EQ(occurrences(xml, "<error type=\"not run\" message=\"the operator quit at step 3\"/>"), steps.size() - 2);
    EXPECT_THAT(xml, HasSubstr("<property name=\"aborted\" value=\"the operator quit at step 3\"/>"));
    EXPECT_THAT(xml, HasSubstr("<property name=\"outcome\" value=\"aborted\"/>"));
    const auto facts = recordFacts(dir / "record.json");
    ASSERT_EQ(facts.at("status"), "0") << facts.at("output");
    EXPECT_EQ(facts.at("outcomes"), "aborted");
    EXPECT_EQ(facts.at("aborted"), "the operator quit at step 3");
    // Only the picture that was asked about and got no answer is owed; the steps that never ran
    // are not counted among the pictures.
    EXPECT_EQ(facts.at("pictures"), "1/0/1");
}

// One run of the recovery group with `input` as its whole standard input. `questions` counts each
// asking, repeats included, and every text in `saying` must appear in the output.
struct AskedCase {
    const char* name;
    std::string input;
    int status;
    std::size_t questions;
    std::vector<std::string> saying;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; otherwise
// it would dump the struct's bytes.
void PrintTo(const AskedCase& c, std::ostream* os) { *os << c.name; }

class AskedByLines : public ::testing::TestWithParam<AskedCase> {};

TEST_P(AskedByLines, GetsItsAnswerOrEndsClearly) {
    const AskedCase& c = GetParam();
    const auto run = runCheck({"--only", "recovery", "--confirm"}, c.input, kRunLimit);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_EQ(occurrences(run.output, kQuestion + "\n"), c.questions) << run.output;
    for (const auto& text : c.saying) EXPECT_THAT(run.output, HasSubstr(text));
    // A case that expects the "not used" message says so in its own `saying`. For the others the
    // message must be absent, so an answer left over by mistake cannot go unnoticed.
    const bool surplus =
        std::any_of(c.saying.begin(), c.saying.end(), [](const std::string& s) { return s.find("not used") != s.npos; });
    if (!surplus) {
        EXPECT_THAT(run.output, Not(HasSubstr("not used"))) << "every answer was used, or the run ended early";
    }
}

// The recovery group asks about two pictures, steps 48 and 49. In the first case "maybe", the
// empty line and "y and more" are each refused, "Y" confirms step 48 and "yes" step 49, which
// makes 4 + 1 = 5 questions. In the surplus case two lines are left, an empty one and "n", but
// only the "n" is counted as an answer.
INSTANTIATE_TEST_SUITE_P(
    Answers, AskedByLines,
    ::testing::Values(
        AskedCase{"AWrongAnswerIsAskedAgain", "maybe\n\ny and more\nY\nyes\n", 0, 5,
                  {"\"maybe\" is no answer", "\"\" is no answer", "\"y and more\" is no answer",
                   "pictures: 2 confirmed, 0 differ, 0 owed", "kelvo-check: PASSED"}},
        AskedCase{"TheInputsEndIsAQuit", "y\n", 1, 2,
                  {"standard input ended without an answer for step 49: the check ends, aborted",
                   "ABORTED (standard input ended without an answer for step 49)",
                   "pictures: 1 confirmed, 0 differ, 1 owed"}},
        AskedCase{"NoInputAtAll", "", 1, 1, {"ABORTED (standard input ended without an answer for step 48)"}},
        // More answers than pictures: the station's program is out of step.
        AskedCase{"ASurplusAnswerIsSaid", "y\ny\n\nn\n", 0, 2,
                  {"kelvo-check: 1 answer on standard input was not used (\"n\"): 2 pictures were asked about",
                   "kelvo-check: PASSED"}},
        AskedCase{"AnswersLeftAfterAQuitAreNone", "q\ny\ny\n", 1, 1, {"ABORTED (the operator quit at step 48)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A closed standard input is an ended one: the first file the check opens
// must not take its place and be waited on for answers.
TEST(ConfirmedByStandardInput, AClosedInputIsTheInputsEnd) {
    // A new descriptor gets the lowest free number, so with standard input closed the next file or
    // socket opened could become descriptor 0. The short wait below turns a check that hangs on it
    // into a failure.
    CheckProcess check({"--only", "recovery", "--confirm"}, CheckProcess::Input::kClosed);
    EXPECT_EQ(check.wait(10s), 1) << check.output();
    EXPECT_THAT(check.output(), HasSubstr("ABORTED (standard input ended without an answer for step 48)"));
}

// A panel whose drawings land elsewhere passes on its replies alone (see
// the faulty displays); the operator's n fails the step that shows it.
TEST(ConfirmedByStandardInput, CatchesDrawingsThatNoReplyShows) {
    check_test::KelvoDisplay display;
    // The proxy is built on this port, so the test ends here if the display has none.
    ASSERT_NE(display.port, 0);
    check_test::Fault fault;
    fault.dropInDrawings = true;
    check_test::FaultProxy proxy(display.port, fault);
    const std::size_t pictures = drawingSteps({Group::kGraphics});
    // The first picture of the group gets the "n" and its note, and the others a "y" each, so the
    // answers add up to `pictures` and none is left over.
    const auto run = runCheck({"tcp:127.0.0.1:" + std::to_string(proxy.port()), "--baud", "115200", "--only",
                               "graphics", "--confirm"},
                              "n the lines start at the left edge\n" + repeated("y\n", pictures - 1), kRunLimit);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(verdictOf(run.output, "graphics: line, REPLACE"), "FAILED") << run.output;
    EXPECT_THAT(run.output, HasSubstr("differs: the panel does not show the expected picture; the operator's note: "
                                      "the lines start at the left edge"));
    // The summary counts steps, not pictures, so this line also relies on every graphics step
    // being one that draws.
    EXPECT_THAT(run.output, HasSubstr(std::to_string(pictures - 1) + " of " + std::to_string(pictures) +
                                      " steps passed"))
        << "every reply was right: only the picture failed";
}

// Where the pictures cannot be shown as asked, nothing is sent.
TEST(ConfirmCannotRun, WhenItsLiveViewCannotBeHad) {
    // Holds a port for the whole test so that the check cannot listen on it. The port is left at 0
    // for bind, the system picks a free one, and getsockname tells which.
    const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &length);
    const std::string port = std::to_string(ntohs(a.sin_port));
    const struct {
        std::vector<std::string> args;
        std::string saying;
    } cases[] = {
        {{"--http", "0"}, "--http shows the expected screen while --confirm asks: it needs --confirm"},
        {{"--confirm", "--http", "127.0.0.1:" + port}, "--http: cannot listen on 127.0.0.1:" + port},
        {{"--confirm", "--http", "1.2.3.4:99999"}, "--http: expected [HOST:]PORT"},
    };
    for (const auto& c : cases) {
        const auto run = runCheck(c.args, "y\n", kRunLimit);
        // Status 2 marks a check that could not run, apart from the 1 of a failed or aborted one.
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_THAT(run.output, HasSubstr(c.saying));
        // Each step's line opens with its number in the plan, and these runs choose no group, so
        // "[1/" would be the first thing shown if a step were started.
        EXPECT_THAT(run.output, Not(HasSubstr("[1/"))) << "a step ran";
    }
    ::close(taken);
}

// ---- keys on a terminal ------------------------------------------------------------

// The terminal's picture of the screen after the first `count` steps of
// `group`, as the check's view draws it there.
std::vector<std::string> drawnScreen(Group group, std::size_t count, sim::display::Framebuffer* memory = nullptr) {
    // `count` must not exceed the group's steps; 0 gives the screen of a display that was sent
    // nothing, which a test uses to prove that the first step draws something.
    sim::display::Display display;
    sim::Nanos at{0};
    const auto steps = stepsOf({group});
    for (std::size_t i = 0; i < count; ++i)
        for (char byte : steps[i].bytes) display.feed(uint8_t(byte), at += std::chrono::microseconds(100));
    // Taken before the cursor is laid over the copy below: the browser's frames are compared with
    // these bare pixels, the terminal's lines with the copy.
    if (memory) *memory = display.framebuffer();
    sim::display::Framebuffer shown = display.framebuffer();
    sim::display::overlayCursor(shown, display.cursor(), true);
    // Must be the size of the terminal the check is given, as the layout follows from it; with
    // another size the lines would not match what the check draws.
    const kelvo_display::TerminalSize size{CheckProcess::kTerminalColumns, CheckProcess::kTerminalLines};
    return sim::display::renderForTerminal(
        shown, kelvo_display::viewLayout(size, sim::display::TerminalCharacters::kUnicode));
}

termios settingsOf(int terminal) {
    termios t{};
    tcgetattr(terminal, &t);
    return t;
}

// Left after it was entered, and the text cursor shown after it was hidden.
bool givenBack(const std::string& output) {
    // The other screen is entered and left once per question, so only the last of each sequence
    // tells how the run ended. The tests against npos are needed because npos is the largest
    // value: a missing "leave" would otherwise seem to come after "enter".
    const auto enter = output.rfind("\x1b[?1049h");
    const auto leave = output.rfind("\x1b[?1049l");
    const auto hide = output.rfind("\x1b[?25l");
    const auto show = output.rfind("\x1b[?25h");
    return enter != std::string::npos && hide != std::string::npos && leave != std::string::npos &&
           show != std::string::npos && leave > enter && show > hide;
}

TEST(ConfirmedOnATerminal, DrawsTheExpectedScreenTakesKeysAndGivesTheTerminalBack) {
    CheckProcess check({"--only", "recovery", "--confirm"}, CheckProcess::Input::kTerminal);
    const std::string hint = "q: end the check";
    ASSERT_TRUE(check.waitFor(kQuestion + " | Ctrl+C ends | [48/52] recovery", 10s)) << check.output();
    // The searches for screen lines below look only at output already received, so the test first
    // waits for the hint shown with the question.
    ASSERT_TRUE(check.waitFor(hint, 5s)) << check.output();
    std::size_t from = check.output().find(kQuestion);
    const auto first = drawnScreen(Group::kRecovery, 1);
    // If both screens were alike, finding the lines would not prove that the step's picture was
    // drawn.
    ASSERT_NE(first, drawnScreen(Group::kRecovery, 0)) << "the step draws nothing to tell apart";
    for (const auto& line : first) ASSERT_NE(check.output().find(line, from), std::string::npos) << "not drawn: " << line;
    // Read while the question is open; the same flags are read again after the check has ended.
    const termios asking = settingsOf(check.terminal());
    EXPECT_FALSE(asking.c_lflag & (ECHO | ICANON)) << "keys are read one by one, without echo";

    check.type("x");
    ASSERT_TRUE(check.waitFor("\"x\" is no answer: press y, n or q", 5s, from)) << check.output();
    check.type("y");
    ASSERT_TRUE(check.waitFor(kQuestion + " | Ctrl+C ends | [49/52] recovery", 5s, from)) << check.output();
    // Moves the start of the search to the second question. The hint and perhaps some screen lines
    // were already drawn for the first one, and would satisfy the searches at once.
    from = check.output().find("[49/52] recovery", from);
    ASSERT_TRUE(check.waitFor(hint, 5s, from));
    for (const auto& line : drawnScreen(Group::kRecovery, 2))
        ASSERT_NE(check.output().find(line, from), std::string::npos) << "not drawn: " << line;
    check.type("n");
    ASSERT_TRUE(check.waitFor("Note for the record (Enter ends it): ", 5s, from)) << check.output();
    // The Enter key sends a carriage return, and with line mode off nothing turns it into a
    // newline.
    check.type("the ok is missing\r");
    const int status = check.wait(10s);
    EXPECT_EQ(status, 1) << check.output();
    // Each step's line waits on the terminal's own screen while its picture
    // is asked about on the other one, and gets its verdict after.
    const std::string leave = "\x1b[?1049l";
    EXPECT_THAT(check.output(), HasSubstr("[48/52] recovery: malformed command, then a query ... \x1b[?1049h"));
    // The verdict must follow directly on leaving the other screen, so that it completes the
    // step's waiting line. The time varies, hence the pattern, and the terminal puts a carriage
    // return before the newline.
    EXPECT_TRUE(std::regex_search(check.output(), std::regex(R"(\x1b\[\?1049lok \d+ ms, picture confirmed\r\n)")));
    EXPECT_THAT(check.output(), HasSubstr("[49/52] recovery: unknown command, then a query ... \x1b[?1049h"));
    EXPECT_THAT(check.output(), HasSubstr(leave + "FAILED"));
    EXPECT_THAT(check.output(), HasSubstr("the operator's note: the ok is missing"));
    EXPECT_TRUE(givenBack(check.output()));
    const termios after = settingsOf(check.terminal());
    EXPECT_TRUE(after.c_lflag & ECHO) << "echo is back";
    EXPECT_TRUE(after.c_lflag & ICANON) << "lines are back";
}

// A key pressed while the step still runs answers nothing: the picture it
// would confirm was not yet shown.
TEST(ConfirmedOnATerminal, AKeyTypedBeforeTheQuestionAnswersNothing) {
    check_test::KelvoDisplay display;
    ASSERT_NE(display.port, 0);
    check_test::Fault slow;
    slow.delay = 400ms;  // within the reply limit: the step passes, only later
    check_test::FaultProxy proxy(display.port, slow);
    CheckProcess check({"tcp:127.0.0.1:" + std::to_string(proxy.port()), "--only", "recovery", "--confirm"},
                       CheckProcess::Input::kTerminal);
    // The step's line is printed when the step starts, and the delayed replies keep it running for
    // at least 400 ms, so the key below arrives before the question.
    ASSERT_TRUE(check.waitFor("[48/52] recovery", 10s)) << check.output();
    check.type("y");
    ASSERT_TRUE(check.waitFor("q: end the check", 10s)) << check.output();
    // A key wrongly taken as an answer gets 300 ms here and 100 ms in the next wait to bring up
    // step 49.
    std::this_thread::sleep_for(300ms);
    ASSERT_FALSE(check.waitFor("[49/52] recovery", 100ms)) << "the key typed ahead answered the question";
    check.type("q");
    EXPECT_EQ(check.wait(10s), 1);
    // The step number matters: quitting at 48 shows that its question was still open when "q" was
    // typed.
    EXPECT_THAT(check.output(), HasSubstr("ABORTED (the operator quit at step 48)"));
}

// `status` is 128 plus the signal's number, as a shell reports a program ended by it: 130 for
// SIGINT, 143 for SIGTERM. Ctrl+C goes in as the byte 3 typed on the terminal, not as a signal
// sent by the test.
struct EndCase {
    const char* name;
    std::string keys;  // typed; empty: SIGTERM sent
    int status;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class EndedWhileAsking : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndedWhileAsking, GivesTheTerminalBackWithinASecond) {
    const EndCase& c = GetParam();
    CheckProcess check({"--only", "recovery", "--confirm"}, CheckProcess::Input::kTerminal);
    ASSERT_TRUE(check.waitFor("q: end the check", 10s)) << check.output();
    // Started only after the question is on the screen, so the start of the check is not counted.
    // The wait allows 5 s, which lets an end that is merely late fail on its time and still show
    // its status.
    const auto began = std::chrono::steady_clock::now();
    if (c.keys.empty()) check.signal(SIGTERM);
    else check.type(c.keys);
    const int status = check.wait(5s);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
    EXPECT_EQ(status, c.status) << check.output();
    EXPECT_THAT(check.output(), HasSubstr("kelvo-check: INTERRUPTED"));
    EXPECT_TRUE(givenBack(check.output()));
    const termios after = settingsOf(check.terminal());
    // Compared with the whole mask, because a plain test for nonzero would pass with only one of
    // the two flags restored.
    EXPECT_TRUE((after.c_lflag & (ECHO | ICANON)) == (ECHO | ICANON)) << "the terminal's own settings are back";
}

INSTANTIATE_TEST_SUITE_P(Ends, EndedWhileAsking,
                         ::testing::Values(EndCase{"CtrlC", "\x03", 128 + SIGINT},
                                           EndCase{"Sigterm", "", 128 + SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

// The browser gets the same screen at each question, with the step and the
// question beside it.
TEST(ConfirmedOnATerminal, ShowsTheExpectedScreenInABrowserToo) {
    // Port 0 lets the system choose, so parallel runs do not collide; the real port is read from
    // the address the check prints.
    CheckProcess check({"--only", "recovery", "--confirm", "--http", "127.0.0.1:0"}, CheckProcess::Input::kTerminal);
    ASSERT_TRUE(check.waitFor("q: end the check", 10s)) << check.output();
    const std::regex place(R"(the expected screen live at http://127\.0\.0\.1:(\d+)/)");
    std::smatch m;
    // The match keeps iterators into the string it searched, so the output needs a named copy that
    // outlives `m`.
    const std::string output = check.output();
    ASSERT_TRUE(std::regex_search(output, m, place)) << output;
    view_test::EventStream stream("127.0.0.1", std::stoi(m[1]));
    sim::display::Framebuffer expected;
    drawnScreen(Group::kRecovery, 1, &expected);
    const std::string caption = "[48/52] recovery: malformed command, then a query (recovery.malformed-command): " +
                                kQuestion;
    // Accepts a frame only if its caption and all its pixels agree. The two count rows from
    // opposite ends: row 0 of the framebuffer is row kHeight - 1 of the frame.
    const auto same = [&](const view_test::Frame& f) {
        if (f.caption != caption) return false;
        for (int y = 0; y < sim::display::Framebuffer::kHeight; ++y)
            for (int x = 0; x < sim::display::Framebuffer::kWidth; ++x)
                if (f.lit(x, sim::display::Framebuffer::kHeight - 1 - y) != expected.pixel(x, y)) return false;
        return true;
    };
    // The stream is opened after the question came up, so the current screen has to reach a
    // browser that joins late.
    EXPECT_TRUE(stream.waitFor(same, 5s)) << "the browser never showed the first step's screen and question";
    check.type("q");
    EXPECT_EQ(check.wait(10s), 1) << check.output();
}

}  // namespace
