// kelvo-check as a process: against the built-in display (every step
// passes, the JUnit file reads back clean, the report shows its verdict in
// a browser), against faulty displays (each fault is caught by the step
// meant for it), on a serial device, and where it cannot run at all.
#include "sim/display/display.h"
#include "sim/display/png_writer.h"
#include "tests/check/check_files.h"
#include "tests/check/check_process.h"
#include "tools/kelvo-check/options.h"
#include "tools/kelvo-check/html_report.h"
#include "tools/kelvo-check/record.h"
#include "tools/kelvo-check/verdict.h"
#include "tests/check/fault_proxy.h"
#include "tests/check/kelvo_display_child.h"
#include "tests/check/record_facts.h"
#include "tests/line/pty_fixture.h"
#include "tests/line/tcp_peer.h"
#include "tests/view/view_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using check_test::Fault;
using check_test::FaultProxy;
using check_test::freshFolder;
using check_test::slurp;
using check_test::KelvoDisplay;
using check_test::recordFacts;
using check_test::runCheck;
using check_test::verdictOf;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kRunLimit = 120s;  // hang guard only

// These titles must match the tool's progress lines letter for letter, because verdictOf looks for
// the whole title between "] " and " ... ".
const std::string kLineRateStep = "line rate: 8 pages of text at the full rate";
const std::string kEraseStep = "EEPROM: erase (EE)";

// The progress lines' verdicts: "[3/52] text: ... ok 14 ms", the steps of
// the plan (the 52) and how many lines there were.
struct Progress {
    std::vector<std::string> verdicts;
    int plan = 0;
    int steps() const { return int(verdicts.size()); }
};
Progress progressOf(const std::string& output) {
    Progress p;
    const std::regex line(R"(^\[(\d+)/(\d+)\] .* \.\.\. (\S+).*$)");
    std::istringstream lines(output);
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (!std::regex_match(text, m, line)) continue;
        p.plan = std::stoi(m[2]);
        p.verdicts.push_back(m[3]);
    }
    return p;
}

// The totals that junit_summary.py reads from a JUnit file.
std::map<std::string, std::string> junitTotals(const fs::path& file) {
    // The file is read by a separate Python program, so the test does not depend on a parser of
    // the tool's own.
    const auto run = view_test::runToEnd({PYTHON3_BIN, JUNIT_SUMMARY, file.string()}, 30s);
    std::map<std::string, std::string> totals;
    std::istringstream lines(run.output);
    // Lines have the form key=value and are split at the first equals sign, so a value may hold
    // further ones.
    for (std::string line; std::getline(lines, line);)
        if (const auto eq = line.find('='); eq != std::string::npos) totals[line.substr(0, eq)] = line.substr(eq + 1);
    // Stored with the totals so that a test can first ask whether the script succeeded, and show
    // its output if not.
    totals["status"] = std::to_string(run.status);
    totals["output"] = run.output;
    return totals;
}

// ---- the built-in display --------------------------------------------------

// One run of the whole check, the erase among it, with both reports.
class BuiltInCheck : public ::testing::Test {
protected:
    // The check runs once for the suite, and the tests below only read its output and its two
    // report files. They can therefore run in any order, but none may change the files.
    static void SetUpTestSuite() {
        dir_ = new fs::path(freshFolder("builtin"));
        // No device is named, so the tool checks its built-in display; --erase adds the step that
        // is otherwise left out.
        run_ = new check_test::Finished(runCheck(
            {"--erase", "--report", (*dir_ / "report").string(), "--junit", (*dir_ / "check.xml").string()}, kRunLimit));
    }
    static void TearDownTestSuite() {
        delete run_;
        delete dir_;
    }
    static const check_test::Finished& run() { return *run_; }
    static const fs::path& dir() { return *dir_; }

private:
    // Pointers, because the values exist only between the suite's set-up and tear-down.
    static inline check_test::Finished* run_ = nullptr;
    static inline fs::path* dir_ = nullptr;
};

TEST_F(BuiltInCheck, EveryStepPassesAndTheExitStatusIsZero) {
    EXPECT_EQ(run().status, 0) << run().output;
    const Progress p = progressOf(run().output);
    ASSERT_GT(p.plan, 40) << run().output;
    ASSERT_EQ(p.steps(), p.plan) << run().output;
    for (std::size_t i = 0; i < p.verdicts.size(); ++i) EXPECT_EQ(p.verdicts[i], "ok") << "step " << i + 1;
    EXPECT_THAT(run().output, HasSubstr("kelvo-check: PASSED"));
}

TEST_F(BuiltInCheck, TheJUnitFileParsesWithNoFailure) {
    const auto totals = junitTotals(dir() / "check.xml");
    ASSERT_EQ(totals.at("status"), "0") << totals.at("output");
    EXPECT_EQ(totals.at("root"), "testsuites");
    EXPECT_EQ(totals.at("failures"), "0");
    EXPECT_EQ(totals.at("errors"), "0");
    EXPECT_EQ(totals.at("skipped"), "0");
    EXPECT_EQ(totals.at("failed_cases"), "");
    const std::string steps = std::to_string(progressOf(run().output).steps());
    EXPECT_EQ(totals.at("tests"), steps);
    EXPECT_EQ(totals.at("cases"), steps);
}

// A trace record that takes several lines is as many lines in the reports,
// not one with a visible line-end mark in it.
TEST_F(BuiltInCheck, TheReportsBreakTraceRecordsIntoLines) {
    for (const fs::path& report : {dir() / "report" / "index.html", dir() / "check.xml"}) {
        const std::string text = slurp(report);
        ASSERT_FALSE(text.empty()) << report;
        EXPECT_EQ(text.find("^J"), std::string::npos) << report;
    }
}

// Chromium, as the live view's browser test runs it.
std::optional<view_test::RgbPicture> screenshot(const std::string& url, const fs::path& shot, std::string* why) {
    // A picture from an earlier run must not be taken for this one's if the browser writes none.
    fs::remove(shot);
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char profile[] = "/tmp/zad-chromium-XXXXXX";
    if (!mkdtemp(profile)) return std::nullopt;
    const auto run = view_test::runToEnd({CHROMIUM_BIN, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                          "--no-first-run", "--disable-background-networking",
                                          "--disable-component-update", "--disable-sync", "--hide-scrollbars",
                                          std::string("--user-data-dir=") + profile, "--screenshot=" + shot.string(),
                                          "--window-size=1000,2400", url},
                                         90s);
    // The profile is used for one run and is removed whether or not that run succeeded.
    fs::remove_all(profile);
    *why = (run.timedOut ? "it did not end; " : "exit status " + std::to_string(run.status) + "; ") +
           run.output.substr(run.output.size() > 600 ? run.output.size() - 600 : 0);
    if (run.status != 0 || run.timedOut) return std::nullopt;
    return view_test::readPngFile(shot, why);
}

int pixelsOf(const view_test::RgbPicture& p, unsigned fromRow, unsigned toRow, uint8_t r, uint8_t g, uint8_t b) {
    int count = 0;
    // Rows run from fromRow up to but not including toRow, cut at the picture's height, so a page
    // shorter than expected is not read past its end.
    for (unsigned y = fromRow; y < std::min(toRow, p.height); ++y)
        for (unsigned x = 0; x < p.width; ++x) {
            const uint8_t* px = p.at(x, y);
            // Each channel may be off by 6: for 0x2e, which is 46, the values 40 to 52 count.
            if (std::abs(px[0] - r) <= 6 && std::abs(px[1] - g) <= 6 && std::abs(px[2] - b) <= 6) ++count;
        }
    return count;
}

TEST_F(BuiltInCheck, TheReportShowsItsVerdictAtTheTopInABrowser) {
    // A trivial page is tried first. If that fails, the browser cannot run here and the test is
    // skipped; after that, a missing picture of the report is a real failure.
    std::string why;
    if (!screenshot("data:text/html,<p>probe</p>", fs::path(CHECK_OUT_DIR) / "browser_probe.png", &why))
        GTEST_SKIP() << "Chromium cannot run here, so the report is not checked in a browser (" << CHROMIUM_BIN << ": "
                     << why << ")";
    const fs::path shot = dir() / "report.png";
    const auto page = screenshot("file://" + (dir() / "report" / "index.html").string(), shot, &why);
    ASSERT_TRUE(page) << why;
    // The summary: a band in the verdict's colour (#2e7d32) across the top.
    const int band = pixelsOf(*page, 0, 120, 0x2e, 0x7d, 0x32);
    // More than 100 of the 120 rows' worth of pixels: at a width of 1000 that is over 100,000 of
    // 120,000, which leaves room for the lettering.
    EXPECT_GT(band, int(page->width) * 100) << "no PASSED summary at the top of " << shot;
    EXPECT_EQ(pixelsOf(*page, 0, 120, 0xc6, 0x28, 0x28), 0) << "a failure colour in the summary of " << shot;
    // The expected pictures are drawn, in the panel's colours.
    const auto& lit = sim::display::kLcdDarkDot;
    const auto& glass = sim::display::kLcdLightDot;
    EXPECT_GT(pixelsOf(*page, 120, page->height, glass.r, glass.g, glass.b), 10000) << "no picture in " << shot;
    EXPECT_GT(pixelsOf(*page, 120, page->height, lit.r, lit.g, lit.b), 500) << "a picture without dots in " << shot;
}

// ---- faulty displays ---------------------------------------------------------

struct FaultCase {
    const char* name;
    Fault fault;
    // Added after the device and the baud rate, which the test supplies itself.
    std::vector<std::string> args;
    int status;
    std::string catchingStep;  // empty: none fails
    std::string saying;        // in the catching step's reasons
    // Steps that must still pass, to show that the fault was pinned to its own step and did not
    // simply break the connection.
    std::vector<std::string> passing;
};

// GoogleTest finds this by argument lookup and prints the case's name; otherwise it would dump the
// object's bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultyDisplay : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultyDisplay, IsCaughtByTheStepMeantForIt) {
    const FaultCase& c = GetParam();
    KelvoDisplay display;
    ASSERT_NE(display.port, 0);
    // The check talks to the proxy and the proxy to the display, so the fault arises on the way
    // and the display itself stays sound.
    FaultProxy proxy(display.port, c.fault);
    std::vector<std::string> args = {"tcp:127.0.0.1:" + std::to_string(proxy.port()), "--baud", "115200"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = runCheck(args, kRunLimit);
    EXPECT_EQ(run.status, c.status) << run.output;
    // The case without a fault names no step; its exit status and passing steps are the whole
    // test.
    if (!c.catchingStep.empty()) {
        EXPECT_EQ(verdictOf(run.output, c.catchingStep), "FAILED") << run.output;
        const auto at = run.output.find("] " + c.catchingStep + " ... FAILED");
        ASSERT_NE(at, std::string::npos);
        // A step's reasons run up to the next line that starts with a bracket. After the last step
        // there is none, and the substring then reaches to the end of the output.
        const auto next = run.output.find("\n[", at);
        EXPECT_THAT(run.output.substr(at, next - at), HasSubstr(c.saying)) << run.output;
    }
    for (const auto& step : c.passing) EXPECT_EQ(verdictOf(run.output, step), "ok") << step << "\n" << run.output;
}

Fault drops(int every) { Fault f; f.dropEvery = every; return f; }
Fault shiftsTextPosition() { Fault f; f.shiftTextPosition = true; return f; }
Fault delays(std::chrono::milliseconds by) { Fault f; f.delay = by; return f; }
Fault swallowsAck() { Fault f; f.swallowAck = true; return f; }
Fault mutesAfterMalformed() { Fault f; f.muteAfterMalformed = true; return f; }
Fault namesVersion(std::string version) { Fault f; f.version = std::move(version); return f; }
Fault dropsInDrawings() { Fault f; f.dropInDrawings = true; return f; }

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyDisplay,
    ::testing::Values(
        // The proxy itself changes nothing: the whole check passes through it.
        FaultCase{"None", Fault{}, {"--erase"}, 0, "", "", {kLineRateStep, kEraseStep}},
        FaultCase{"DropsOneByteIn200", drops(200), {}, 1, kLineRateStep,
                  "expected reply T?P \"30,8\"", {"link: version (?V)"}},
        FaultCase{"AnswersTheTextPositionWrongly", shiftsTextPosition(), {}, 1,
                  "text: font 0 (8x8)", "expected reply T?P \"12,1\", got reply T?P \"13,1\"",
                  {"link: version (?V)"}},
        // Within the grace after the limit, so the reply is named with its time.
        FaultCase{"AnswersAfterTheLimit", delays(1500ms), {"--only", "link"}, 1, "link: version (?V)",
                  "later than the limit of 1001 ms (1000 ms after its own 1.5 ms on the line)", {}},
        // Code-page-437 letters are printable on the display.
        FaultCase{"NamesItsVersionInCodePage437", namesVersion("KELVO \x84\x94\x81 1.0"), {"--only", "link"}, 0, "",
                  "", {"link: version (?V)"}},
        FaultCase{"NeverAcknowledgesTheErase", swallowsAck(), {"--erase", "--erase-ms", "500"}, 1,
                  kEraseStep, "nothing came (waited",
                  {"EEPROM: free bytes (E?F)", "EEPROM: all free after the erase (E?F)"}},
        FaultCase{"StopsAnsweringAfterAMalformedCommand", mutesAfterMalformed(), {}, 1,
                  "recovery: malformed command, then a query", "nothing came (waited", {kLineRateStep}},
        // Drawings that land elsewhere: every reply is still right, so only
        // the eye catches it (see ConfirmedByStandardInput).
        FaultCase{"DropsBytesOnlyInsideDrawings", dropsInDrawings(), {}, 0, "", "",
                  {"graphics: line, REPLACE", "graphics: circle, SET", "text: text write modes"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Replies held back far beyond the limit: each failed step says late or
// missing, for its own reply, and no later step takes it for its answer.
struct LateCase {
    const char* name;
    std::chrono::milliseconds delay;
    std::size_t punctual;  // replies that come at once before the late ones (the ?V of the link step)
    std::vector<std::string> only;
    std::string summary;  // the summary's line for the reason
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class LateDisplay : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateDisplay, FailsEachStepAsLateOrMissingNeverWrong) {
    const LateCase& c = GetParam();
    KelvoDisplay display;
    ASSERT_NE(display.port, 0);
    Fault late = delays(c.delay);
    late.punctualReplies = c.punctual;
    FaultProxy proxy(display.port, late);
    std::vector<std::string> args = {"tcp:127.0.0.1:" + std::to_string(proxy.port()), "--baud", "115200", "--only"};
    args.insert(args.end(), c.only.begin(), c.only.end());
    const auto run = runCheck(args, kRunLimit);
    EXPECT_EQ(run.status, 1) << run.output;
    const Progress p = progressOf(run.output);
    ASSERT_GT(p.steps(), 0) << run.output;
    std::istringstream lines(run.output);
    int reasons = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("reason: ") == std::string::npos) continue;
        ++reasons;
        EXPECT_THAT(line, ::testing::AnyOf(HasSubstr("reason: late"), HasSubstr("reason: missing"))) << run.output;
    }
    EXPECT_EQ(reasons, p.steps() - int(c.punctual)) << "every late step fails, each with one reason\n" << run.output;
    EXPECT_THAT(run.output, Not(HasSubstr("wrong"))) << run.output;
    EXPECT_THAT(run.output, Not(HasSubstr(": expected reply"))) << run.output;
    EXPECT_THAT(run.output, HasSubstr(c.summary)) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    HeldBack, LateDisplay,
    ::testing::Values(
        // Within the wait after the limit: every step late, by about 3 s.
        LateCase{"ThreeSeconds", 3000ms, 0, {"link", "recovery"}, "replies late: 3 steps, 3.0 s"},
        // Beyond it: a step says missing at first, and late once its reply
        // has come, before the marker query's; the later ones' come after the
        // run.  (A display that has said nothing at all by then is given up:
        // see DeadPanel.)
        LateCase{"TenSeconds", 10000ms, 1, {"link", "recovery"}, "replies late: 1 step, 10.0 s"}),
    [](const auto& info) { return std::string(info.param.name); });

// The process's peak resident memory, from /proc; 0 when unknown.
long peakKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// A display that floods the line: the check takes no more than the line
// carries and keeps a bounded amount of it, and SIGTERM ends it within a
// second with reports of bounded size that stay well-formed, whatever bytes
// came.
struct FloodCase {
    const char* name;
    Fault fault;
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class FloodingDisplay : public ::testing::TestWithParam<FloodCase> {};

Fault floods() { Fault f; f.flood = true; return f; }
Fault answersWith(std::size_t bytes) { Fault f; f.replyBytes = bytes; return f; }

TEST_P(FloodingDisplay, StaysBoundedAndEndsWithinASecondOfSigterm) {
    constexpr long kMemoryLimitKb = 40 * 1024;
    constexpr std::uintmax_t kReportLimit = 4 * 1024 * 1024;
    const FloodCase& c = GetParam();
    KelvoDisplay display;
    ASSERT_NE(display.port, 0);
    FaultProxy proxy(display.port, c.fault);
    const fs::path dir = freshFolder(std::string("flood-") + c.name);
    const auto started = std::chrono::steady_clock::now();
    check_test::CheckProcess check({"tcp:127.0.0.1:" + std::to_string(proxy.port()), "--baud",
                                    "115200", "--report", (dir / "report").string(), "--junit",
                                    (dir / "check.xml").string(), "--json", (dir / "record.json").string()});
    // Past the first step, which awaits its reply longest and so takes most.
    ASSERT_TRUE(check.waitFor("[3/", 30s)) << check.output();
    std::this_thread::sleep_for(2s);
    const long peak = peakKilobytes(check.pid());
    const auto signalled = std::chrono::steady_clock::now();
    check.signal(SIGTERM);
    const int status = check.wait(10s);
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_EQ(status, 128 + SIGTERM) << check.output();
    EXPECT_LT(took, 1s);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow memory and quarantine make the peak
    // meaningless; the normal build holds the bound.
    (void)peak;
    (void)kMemoryLimitKb;
#else
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, kMemoryLimitKb) << "peak resident memory in KB";
#endif
    EXPECT_THAT(check.output(), HasSubstr("more bytes not kept"));
    // No faster than the line carries: 11,520 bytes a second at 115200 baud
    // 8N1, and a read's worth at once.
    std::smatch received;
    const std::string& out = check.output();
    ASSERT_TRUE(std::regex_search(out, received, std::regex("received ([0-9]+) bytes"))) << out;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(std::stod(received[1]), seconds * 11520 + 4096) << out;
    for (const fs::path& report : {dir / "report" / "index.html", dir / "check.xml", dir / "record.json"}) {
        ASSERT_TRUE(fs::exists(report)) << report << "\n" << check.output();
        EXPECT_LT(fs::file_size(report), kReportLimit) << report;
    }
    const auto totals = junitTotals(dir / "check.xml");
    EXPECT_EQ(totals.at("status"), "0") << totals.at("output");
    EXPECT_EQ(totals.at("root"), "testsuites");
    // The record too stays valid JSON and UTF-8, whatever bytes came.
    const auto facts = recordFacts(dir / "record.json");
    EXPECT_EQ(facts.at("status"), "0") << facts.at("output");
    EXPECT_EQ(facts.at("outcomes"), "aborted");
}

INSTANTIATE_TEST_SUITE_P(Floods, FloodingDisplay,
                         ::testing::Values(FloodCase{"FFWithoutEnd", floods()},
                                           FloodCase{"QuarterMebibyteReplies", answersWith(256 * 1024)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Panels that send random bytes as fast as they are taken, each on a port
// of its own, until they are destroyed.
class RandomPanels {
public:
    explicit RandomPanels(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) peers_.push_back(std::make_unique<sim::test::ListeningPeer>());
        for (std::size_t i = 0; i < count; ++i)
            threads_.emplace_back([this, i] { serve(*peers_[i], uint32_t(i + 1)); });
    }
    ~RandomPanels() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }
    std::vector<std::string> ports() const {
        std::vector<std::string> ports;
        for (const auto& peer : peers_) ports.push_back("tcp:" + peer->address());
        return ports;
    }

private:
    void serve(const sim::test::ListeningPeer& peer, uint32_t seed) {
        int fd = -1;
        while (!stop_ && fd < 0) fd = peer.accept(100ms);
        std::mt19937 random(seed);
        std::vector<uint8_t> bytes(16384);
        while (!stop_ && fd >= 0) {
            for (uint8_t& b : bytes) b = uint8_t(random());
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 50) > 0 && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                errno != EAGAIN)
                break;
        }
        if (fd >= 0) ::close(fd);
    }

    std::vector<std::unique_ptr<sim::test::ListeningPeer>> peers_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
};

// The most panels at once, every one of them sending garbage for the whole
// run: the check stays small and its reports, all three, stay small
// together (each panel's share of what is kept shrinks as panels are
// added), and they are well-formed.  The peak is the kernel's count for the
// whole process, read from the outside.
TEST(SixteenPanels, SendingRandomBytesKeepTheCheckAndItsReportsSmall) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine make the peak meaningless";
#endif
    constexpr long kMemoryLimitKb = 40 * 1024;
    constexpr std::uintmax_t kReportsLimit = 4'000'000;
    RandomPanels panels(kelvo_check::kMaxPorts);
    const fs::path dir = freshFolder("sixteen");
    std::vector<std::string> args = panels.ports();
    for (const std::string& a : {std::string("--baud"), std::string("115200"), std::string("--json"),
                                 (dir / "record.json").string(), std::string("--junit"), (dir / "check.xml").string(),
                                 std::string("--report"), (dir / "report").string()})
        args.push_back(a);
    check_test::CheckProcess check(args);
    EXPECT_EQ(check.wait(kRunLimit), 1) << check.output().substr(0, 4000);
    EXPECT_THAT(check.output(), HasSubstr("kelvo-check: 16 panels: 0 passed, 16 failed, 0 could not run"));
    EXPECT_GT(check.peakKilobytes(), 0);
    EXPECT_LT(check.peakKilobytes(), kMemoryLimitKb) << "peak resident memory in KiB";
    std::uintmax_t reports = 0;
    for (const fs::path& report : {dir / "report" / "index.html", dir / "check.xml", dir / "record.json"}) {
        ASSERT_TRUE(fs::exists(report)) << report;
        reports += fs::file_size(report);
    }
    std::size_t pictures = 0;
    for (const auto& entry : fs::directory_iterator(dir / "report"))
        if (entry.path().extension() == ".png") {
            ++pictures;
            reports += entry.file_size();
        }
    EXPECT_GT(pictures, 30u) << "the pictures are part of the report";
    EXPECT_LT(reports, kReportsLimit);
    const auto totals = junitTotals(dir / "check.xml");
    EXPECT_EQ(totals.at("status"), "0") << totals.at("output");
    EXPECT_EQ(std::stoi(totals.at("failures")) + std::stoi(totals.at("skipped")), std::stoi(totals.at("tests")))
        << "no step passes on garbage (the erase steps are skipped)";
    const auto facts = recordFacts(dir / "record.json");
    EXPECT_EQ(facts.at("status"), "0") << facts.at("output");
    EXPECT_EQ(facts.at("records"), "16");
    EXPECT_THAT(slurp(dir / "report" / "index.html"), HasSubstr("<h1>kelvo-check: FAILED, 16 panels</h1>"));
}

// The report's folder holds the picture the panel should show after each
// step that draws, as a small PNG named by the step's number and id, which
// the page shows and links; a step that draws nothing has none, and a step
// whose picture is still owed is not shown as passed.
TEST(Report, HoldsAPictureFileForEachStepThatDraws) {
    const fs::path dir = freshFolder("report-pictures");
    const auto run = runCheck({"--only", "link", "recovery", "eeprom", "text.font-0", "--report", dir.string()},
                              kRunLimit);
    ASSERT_EQ(run.status, 0) << run.output;
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.insert(entry.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"index.html", "02-text.font-0.png", "48-recovery.malformed-command.png",
                                            "49-recovery.unknown-command.png"}));
    const std::string page = slurp(dir / "index.html");
    for (const std::string png : {"02-text.font-0.png", "48-recovery.malformed-command.png"}) {
        std::string why;
        const auto picture = view_test::readPngFile((dir / png).string(), &why);
        ASSERT_TRUE(picture) << png << ": " << why;
        EXPECT_EQ(picture->width, 240u) << png;
        EXPECT_EQ(picture->height, 64u) << png;
        EXPECT_LT(fs::file_size(dir / png), 2048u) << png;
        EXPECT_THAT(page, HasSubstr("<a href=\"" + png + "\"><img class=\"screen\"")) << png;
    }
    EXPECT_THAT(page, Not(HasSubstr("data:image")));
    EXPECT_THAT(page, HasSubstr("<td class=\"owed\">replies ok; picture owed</td>"));
    EXPECT_THAT(page, HasSubstr("<td class=\"ok\">ok</td>")) << "the link step draws nothing and passed";
}

// A panel that loses bytes inside drawing commands alone answers every
// query right: the replies pass, and the run says that the pictures, which
// no reply can check, are still to be compared.
TEST(PictureFault, PassesOnRepliesAndSaysThePicturesAreOwed) {
    KelvoDisplay display;
    ASSERT_NE(display.port, 0);
    Fault f;
    f.dropInDrawingEvery = 7;
    FaultProxy proxy(display.port, f);
    const fs::path dir = freshFolder("picture-fault");
    const auto run = runCheck({"tcp:127.0.0.1:" + std::to_string(proxy.port()), "--baud", "115200", "--only",
                               "graphics", "--json", (dir / "record.json").string()},
                              kRunLimit);
    EXPECT_EQ(run.status, 0) << run.output;
    const Progress p = progressOf(run.output);
    ASSERT_GT(p.steps(), 0);
    EXPECT_THAT(run.output, HasSubstr("replies: " + std::to_string(p.steps()) + " of " + std::to_string(p.steps()) +
                                      " ok; pictures: " + std::to_string(p.steps()) +
                                      " to compare with the panel, not confirmed"));
    EXPECT_EQ(recordFacts(dir / "record.json").at("pictures"), "0/0/" + std::to_string(p.steps()));
}

// A version text that is markup and a control byte: a form that fails, and
// nothing of it acts on the terminal, the page or the XML.
TEST(HostileDisplay, ItsRepliesAreQuotedInEveryReport) {
    KelvoDisplay display;
    ASSERT_NE(display.port, 0);
    Fault f;
    f.version = "<b onclick=x>Rev\x07</b>&";
    FaultProxy proxy(display.port, f);
    const fs::path dir = freshFolder("hostile");
    const auto run = runCheck({"tcp:127.0.0.1:" + std::to_string(proxy.port()), "--baud", "115200", "--only", "link",
                               "--report", (dir / "report").string(), "--junit", (dir / "check.xml").string()},
                              kRunLimit);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(verdictOf(run.output, "link: version (?V)"), "FAILED");
    EXPECT_THAT(run.output, HasSubstr("holds control bytes"));
    EXPECT_EQ(run.output.find('\x07'), std::string::npos) << "a raw control byte on the terminal";

    const std::string page = slurp(dir / "report" / "index.html");
    EXPECT_THAT(page, HasSubstr("&lt;b onclick=x&gt;Rev\\x07&lt;/b&gt;&amp;&quot;"));
    EXPECT_THAT(page, Not(HasSubstr("<b onclick")));
    EXPECT_THAT(page, Not(HasSubstr("<script")));
    const auto totals = junitTotals(dir / "check.xml");
    ASSERT_EQ(totals.at("status"), "0") << totals.at("output");
    EXPECT_EQ(totals.at("failures"), "1");
    EXPECT_EQ(totals.at("failed_cases"), "link/link.version");
}

// ---- the record of a unit --------------------------------------------------------

const std::vector<std::string> kWho = {"--unit", "SN-0042", "--station", "line 2 <east>", "--operator", "A. N. Other"};

std::vector<std::string> withOutputs(std::vector<std::string> args, const fs::path& dir) {
    for (const std::string& a : {std::string("--json"), (dir / "record.json").string(), std::string("--junit"),
                                 (dir / "check.xml").string(), std::string("--report"), (dir / "report").string()})
        args.push_back(a);
    args.insert(args.end(), kWho.begin(), kWho.end());
    return args;
}

TEST(UnitRecord, APassingRunIsRecordedInEveryOutput) {
    const fs::path dir = freshFolder("record-pass");
    const auto run = runCheck(withOutputs({"--only", "link", "text"}, dir), kRunLimit);
    ASSERT_EQ(run.status, 0) << run.output;
    const auto facts = recordFacts(dir / "record.json");
    ASSERT_EQ(facts.at("status"), "0") << facts.at("output");
    EXPECT_EQ(facts.at("outcomes"), "pass");
    EXPECT_EQ(facts.at("units"), "SN-0042");
    EXPECT_EQ(facts.at("steps"), std::to_string(progressOf(run.output).steps()));
    // The pictures are owed, and said so everywhere.
    const std::string owed = "pictures: 13 to compare with the panel, not confirmed";
    EXPECT_THAT(run.output, HasSubstr(owed));
    const std::string junit = slurp(dir / "check.xml");
    EXPECT_THAT(junit, HasSubstr("<property name=\"unit\" value=\"SN-0042\"/>"));
    EXPECT_THAT(junit, HasSubstr("<property name=\"station\" value=\"line 2 &lt;east&gt;\"/>"));
    EXPECT_THAT(junit, HasSubstr("<property name=\"operator\" value=\"A. N. Other\"/>"));
    EXPECT_THAT(junit, HasSubstr(owed));
    const std::string page = slurp(dir / "report" / "index.html");
    EXPECT_THAT(page, HasSubstr("<td>unit</td><td>SN-0042</td>"));
    EXPECT_THAT(page, HasSubstr("<td>station</td><td>line 2 &lt;east&gt;</td>"));
    EXPECT_THAT(page, HasSubstr("<td>operator</td><td>A. N. Other</td>"));
    EXPECT_THAT(page, HasSubstr(owed));
    EXPECT_EQ(facts.at("pictures"), "0/0/13");

    // The schema holds the record to its required fields: without one, it
    // is refused.
    std::string json = slurp(dir / "record.json");
    const std::string unit = "\"unit\":\"SN-0042\",";
    ASSERT_NE(json.find(unit), std::string::npos) << json;
    json.replace(json.find(unit), unit.size(), "");
    std::ofstream(dir / "broken.json") << json;
    const auto broken = recordFacts(dir / "broken.json");
    EXPECT_EQ(broken.at("status"), "1") << broken.at("output");
    EXPECT_THAT(broken.at("output"), HasSubstr("'unit' is a required property"));
}

TEST(UnitRecord, AFailedStepSaysItsReasonWhatWasExpectedAndWhatCame) {
    KelvoDisplay display;
    ASSERT_NE(display.port, 0);
    FaultProxy proxy(display.port, shiftsTextPosition());
    const fs::path dir = freshFolder("record-fail");
    const auto run = runCheck(
        withOutputs({"tcp:127.0.0.1:" + std::to_string(proxy.port()), "--baud", "115200", "--only", "text"}, dir),
        kRunLimit);
    ASSERT_EQ(run.status, 1) << run.output;
    const auto facts = recordFacts(dir / "record.json");
    ASSERT_EQ(facts.at("status"), "0") << facts.at("output");
    EXPECT_EQ(facts.at("outcomes"), "fail");
    EXPECT_THAT(facts.at("reasons"), HasSubstr("wrong"));
    EXPECT_THAT(facts.at("reasons"), Not(HasSubstr("late")));
    // In the message as well as the text: some CI systems show only that.
    EXPECT_THAT(slurp(dir / "check.xml"),
                HasSubstr("message=\"wrong: T?P expected reply T?P &quot;12,1&quot;, got reply T?P &quot;13,1&quot;"));
    EXPECT_THAT(run.output, HasSubstr("replies wrong: "));
}

TEST(UnitRecord, AnInterruptedRunIsRecordedAsAborted) {
    sim::test::Pty pty;  // nobody answers
    ASSERT_FALSE(pty.path.empty());
    const fs::path dir = freshFolder("record-interrupted");
    check_test::CheckProcess check(withOutputs({pty.path, "--reply-ms", "10000"}, dir));
    ASSERT_TRUE(check.waitFor("[1/", 10s)) << check.output();
    std::this_thread::sleep_for(200ms);
    check.signal(SIGINT);
    EXPECT_EQ(check.wait(5s), 128 + SIGINT) << check.output();
    const auto facts = recordFacts(dir / "record.json");
    ASSERT_EQ(facts.at("status"), "0") << facts.at("output");
    EXPECT_EQ(facts.at("outcomes"), "aborted");
    // The summary adds up: the steps that did not run are counted.
    const Progress p = progressOf(check.output());
    EXPECT_THAT(check.output(), HasSubstr("0 of " + std::to_string(p.plan) + " steps passed (0 failed, " +
                                          std::to_string(p.plan) + " not run, 0 skipped)"));
}

TEST(UnitRecord, ARunThatCannotStartIsRecordedAsAnError) {
    const int deadPort = sim::test::freePort();
    const fs::path dir = freshFolder("record-error");
    const auto run = runCheck({"tcp:127.0.0.1:" + std::to_string(deadPort), "--json",
                               (dir / "record.json").string(), "--unit", "SN-7"},
                              kRunLimit);
    EXPECT_EQ(run.status, 2) << run.output;
    const auto facts = recordFacts(dir / "record.json");
    ASSERT_EQ(facts.at("status"), "0") << facts.at("output");
    EXPECT_EQ(facts.at("outcomes"), "error");
    EXPECT_EQ(facts.at("units"), "SN-7");
    EXPECT_EQ(facts.at("steps"), "0");
}

// One panel's record and several panels' are the same JSON type with the
// same members at the top: a database's loader reads both alike.
TEST(UnitRecord, OnePanelsRecordAndTwoPanelsAreOneShape) {
    const fs::path dir = freshFolder("record-shape");
    const auto one = runCheck({"display", "--only", "link", "--json", (dir / "one.json").string()}, kRunLimit);
    const auto two =
        runCheck({"display", "display", "--only", "link", "--json", (dir / "two.json").string()}, kRunLimit);
    ASSERT_EQ(one.status, 0) << one.output;
    ASSERT_EQ(two.status, 0) << two.output;
    const auto a = recordFacts(dir / "one.json"), b = recordFacts(dir / "two.json");
    ASSERT_EQ(a.at("status"), "0") << a.at("output");
    ASSERT_EQ(b.at("status"), "0") << b.at("output");
    EXPECT_EQ(a.at("type"), "dict");
    EXPECT_EQ(a.at("type"), b.at("type"));
    EXPECT_EQ(a.at("fields"), b.at("fields"));
    EXPECT_THAT(a.at("fields"), HasSubstr("panels"));
    EXPECT_EQ(a.at("records"), "1");
    EXPECT_EQ(b.at("records"), "2");
}

// Standard output lost along the way is said on standard error, and a run
// that passed is not taken for one whose output was seen.
TEST(LostOutput, IsSaidAndFailsTheRun) {
    for (const auto output : {check_test::CheckProcess::Output::kFull, check_test::CheckProcess::Output::kClosed}) {
        check_test::CheckProcess check({"--only", "link"}, check_test::CheckProcess::Input::kNothing, {}, output);
        EXPECT_EQ(check.wait(kRunLimit), 1) << check.output();
        EXPECT_THAT(check.output(), HasSubstr("kelvo-check: standard output could not be written: "));
        EXPECT_THAT(check.output(), HasSubstr(output == check_test::CheckProcess::Output::kFull
                                                  ? "No space left on device"
                                                  : "it was closed when the program started"));
    }
}

TEST(StopOnFail, TheStepsAfterTheFirstFailureAreNotRun) {
    KelvoDisplay display;
    ASSERT_NE(display.port, 0);
    FaultProxy proxy(display.port, shiftsTextPosition());
    const fs::path dir = freshFolder("stop-on-fail");
    const auto run = runCheck({"tcp:127.0.0.1:" + std::to_string(proxy.port()), "--baud", "115200", "--only", "link",
                               "text", "-x", "--json", (dir / "record.json").string()},
                              kRunLimit);
    EXPECT_EQ(run.status, 1) << run.output;
    const Progress p = progressOf(run.output);
    EXPECT_EQ(p.verdicts, (std::vector<std::string>{"ok", "FAILED"}));
    // The link step and the 13 text steps: steps 3 to 14 are not run.
    EXPECT_THAT(run.output, HasSubstr("[3-14/52] 12 steps not run (--stop-on-fail: step 2 failed)"));
    EXPECT_THAT(run.output, HasSubstr("1 of 14 steps passed (1 failed, 12 not run, 0 skipped)"));
    EXPECT_EQ(recordFacts(dir / "record.json").at("status"), "0");
}

// ---- several panels at once ----------------------------------------------------

// A panel that is connected and says nothing at all: a listening socket that
// nobody accepts on (the kernel completes the connection).
using DeadPanel = sim::test::ListeningPeer;

// Each panel's "duration_ms", in order.
std::vector<long> durationsOf(const std::string& json) {
    std::vector<long> durations;
    const auto record = nlohmann::json::parse(json);
    for (const auto& panel : record.at("panels")) durations.push_back(panel.at("duration_ms"));
    return durations;
}

std::vector<std::string> linesOf(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A display that takes the connection and never answers: one headline says
// so within 6 s, the steps not run are one line, and the record keeps every
// step.
TEST(DeadPanel, IsOneHeadlineWithinSixSeconds) {
    DeadPanel dead;
    const fs::path dir = freshFolder("dead");
    const auto started = std::chrono::steady_clock::now();
    const auto run = runCheck({"tcp:127.0.0.1:" + std::to_string(dead.port), "--json", (dir / "record.json").string()},
                              kRunLimit);
    EXPECT_LE(std::chrono::steady_clock::now() - started, 6s);
    EXPECT_EQ(run.status, 1) << run.output;
    const auto lines = linesOf(run.output);
    EXPECT_LE(lines.size(), 15u) << run.output;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "kelvo-check: FAILED: no answer from the display at all: check its power, the cable and 19200 8N1");
    EXPECT_THAT(run.output, HasSubstr("[2-50/52] 49 steps not run (no answer from the display at all)"));
    const auto record = nlohmann::json::parse(slurp(dir / "record.json"));
    std::map<std::string, int> outcomes;
    for (const auto& step : record.at("panels").at(0).at("steps")) ++outcomes[step.at("outcome")];
    EXPECT_EQ(outcomes, (std::map<std::string, int>{{"fail", 1}, {"not-run", 49}, {"skipped", 2}}));
}

// A display that serves another client turns the check away: no unit was
// checked, so the run could not run.
TEST(BusyDisplay, IsACheckThatCouldNotRun) {
    const struct {
        const char* name;
        std::vector<std::string> serving;
        std::string saying;  // what kelvo-display says it listens on
        std::string scheme;
    } cases[] = {
        {"TCP", {KELVO_DISPLAY_BIN, "--listen", "127.0.0.1:0"}, "listening on 127.0.0.1:", "tcp:127.0.0.1:"},
        {"RFC 2217", {KELVO_DISPLAY_BIN, "--rfc2217", "127.0.0.1:0"}, "serving RFC 2217 on 127.0.0.1:",
         "rfc2217://127.0.0.1:"},
    };
    for (const auto& c : cases) {
        view_test::Child display(c.serving);
        const std::string line = display.lineContaining(c.saying, 10s);
        const int port = std::atoi(line.c_str() + line.find(c.saying) + c.saying.size());
        ASSERT_NE(port, 0) << c.name;
        const int first = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(first, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << c.name;
        ASSERT_FALSE(display.lineContaining("connection from", 10s).empty()) << c.name;
        const auto run = runCheck({c.scheme + std::to_string(port), "--only", "link"}, kRunLimit);
        EXPECT_EQ(run.status, 2) << c.name << "\n" << run.output;
        EXPECT_THAT(run.output, HasSubstr("COULD NOT RUN")) << c.name;
        ::close(first);
    }
}

// The run's first and last lines say what was checked, where and by whom,
// and the summary reads as English for one step and no pictures.
TEST(Terminal, NamesTheRunInItsFirstAndLastLines) {
    const auto run = runCheck({"--only", "link", "--unit", "SN-0042", "--station", "line 2", "--operator", "A. N. Other"},
                              kRunLimit);
    ASSERT_EQ(run.status, 0) << run.output;
    const auto lines = linesOf(run.output);
    ASSERT_GE(lines.size(), 2u);
    const std::string names = "; unit SN-0042, station line 2, operator A. N. Other";
    EXPECT_EQ(lines.front(), "kelvo-check: display (the built-in emulator), 19200 baud 8N1, DTR on, RTS on" + names);
    EXPECT_THAT(lines.back(), HasSubstr("kelvo-check: PASSED, 1 of 1 step passed (0 failed, 0 not run, 0 skipped)"));
    EXPECT_THAT(lines.back(), ::testing::EndsWith(names));
    EXPECT_THAT(run.output, HasSubstr("replies: 1 of 1 ok\n"));
    EXPECT_THAT(run.output, Not(HasSubstr("pictures")));
}

TEST(SeveralPanels, EachIsCheckedOnItsOwnAndADeadOneHoldsUpNone) {
    const std::vector<std::string> steps = {"--only", "link", "text", "graphics"};
    // The built-in display alone, for its pace.
    const fs::path alone = freshFolder("panels-alone");
    std::vector<std::string> args = {"display", "--json", (alone / "record.json").string()};
    args.insert(args.end(), steps.begin(), steps.end());
    const auto first = runCheck(args, kRunLimit);
    ASSERT_EQ(first.status, 0) << first.output;
    const auto aloneDurations = durationsOf(slurp(alone / "record.json"));
    ASSERT_EQ(aloneDurations.size(), 1u);

    KelvoDisplay display;
    ASSERT_NE(display.port, 0);
    FaultProxy wrong(display.port, shiftsTextPosition());
    DeadPanel dead;
    const fs::path dir = freshFolder("panels");
    args = {"display", "tcp:127.0.0.1:" + std::to_string(wrong.port()), "tcp:127.0.0.1:" + std::to_string(dead.port),
            "--unit", "SN-1", "--unit", "SN-2", "--unit", "SN-3", "--json", (dir / "record.json").string(), "--junit",
            (dir / "check.xml").string(), "--report", (dir / "report").string()};
    args.insert(args.end(), steps.begin(), steps.end());
    const auto run = runCheck(args, kRunLimit);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_THAT(run.output, HasSubstr("kelvo-check: 3 panels: 1 passed, 2 failed, 0 could not run"));

    const auto facts = recordFacts(dir / "record.json");
    ASSERT_EQ(facts.at("status"), "0") << facts.at("output");
    EXPECT_EQ(facts.at("records"), "3");
    EXPECT_EQ(facts.at("outcomes"), "pass,fail,fail");
    EXPECT_EQ(facts.at("units"), "SN-1,SN-2,SN-3");

    const auto totals = junitTotals(dir / "check.xml");
    ASSERT_EQ(totals.at("status"), "0") << totals.at("output");
    const std::string junit = slurp(dir / "check.xml");
    EXPECT_EQ(totals.at("suites"), "SN-1;SN-2;SN-3");
    const std::string page = slurp(dir / "report" / "index.html");
    for (const char* row : {"<td>SN-1</td><td class=\"ok\">PASSED", "<td>SN-2</td><td class=\"bad\">FAILED",
                            "<td>SN-3</td><td class=\"bad\">FAILED"})
        EXPECT_THAT(page, HasSubstr(row)) << row;

    // The built-in display kept its own pace beside a dead panel.
    const auto durations = durationsOf(slurp(dir / "record.json"));
    ASSERT_EQ(durations.size(), 3u) << slurp(dir / "record.json");
    EXPECT_LT(double(durations[0]), double(aloneDurations[0]) * 1.2 + 50) << "alone: " << aloneDurations[0] << " ms";
}

TEST(SeveralPanels, OneThatCannotRunGivesStatusTwoAndTheOthersAreChecked) {
    const int deadPort = sim::test::freePort();
    const fs::path dir = freshFolder("panels-error");
    const auto run = runCheck({"display", "tcp:127.0.0.1:" + std::to_string(deadPort), "--only", "link",
                               "--json", (dir / "record.json").string(), "--junit", (dir / "check.xml").string()},
                              kRunLimit);
    EXPECT_EQ(run.status, 2) << run.output;
    const auto facts = recordFacts(dir / "record.json");
    ASSERT_EQ(facts.at("status"), "0") << facts.at("output");
    EXPECT_EQ(facts.at("outcomes"), "pass,error");
    EXPECT_EQ(junitTotals(dir / "check.xml").at("errors"), "1");
}

// A CI trend reads the same test cases whatever the number of panels: a
// suite per panel, named by its unit or its place, its cases by the steps'
// ids, every suite and case with its own start to the millisecond.
TEST(SeveralPanels, TheJUnitLayoutIsTheSameForOnePanelAndTwo) {
    const fs::path dir = freshFolder("junit-layout");
    const std::vector<std::string> steps = {"--only", "link", "recovery", "eeprom"};
    std::vector<std::string> one = {"display", "--junit", (dir / "one.xml").string()};
    std::vector<std::string> two = {"display", "display", "--unit", "SN-1", "--unit", "SN-2", "--junit",
                                    (dir / "two.xml").string()};
    one.insert(one.end(), steps.begin(), steps.end());
    two.insert(two.end(), steps.begin(), steps.end());
    ASSERT_EQ(runCheck(one, kRunLimit).status, 0);
    ASSERT_EQ(runCheck(two, kRunLimit).status, 0);
    const auto a = junitTotals(dir / "one.xml"), b = junitTotals(dir / "two.xml");
    ASSERT_EQ(a.at("status"), "0") << a.at("output");
    ASSERT_EQ(b.at("status"), "0") << b.at("output");
    EXPECT_EQ(a.at("suites"), "panel-1");
    EXPECT_EQ(b.at("suites"), "SN-1;SN-2");
    EXPECT_EQ(a.at("first_suite_cases"), b.at("first_suite_cases"));
    EXPECT_EQ(a.at("first_suite_cases"),
              "link/link.version;recovery/recovery.malformed-command;recovery/recovery.unknown-command;"
              "eeprom/eeprom.free-bytes;eeprom/eeprom.erase;eeprom/eeprom.all-free-after-erase");
    EXPECT_EQ(a.at("timestamps"), "0");
    EXPECT_EQ(b.at("timestamps"), "0");
}

TEST(CheckOptions, UnitIsGivenOncePerPort) {
    const auto run = runCheck({"display", "display", "--unit", "SN-1"}, kRunLimit);
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.output, HasSubstr("--unit is given once per PORT, in the same order: 1 unit for 2 ports"));
    const auto twice = runCheck({"display", "display", "--unit", "SN-1", "--unit", "SN-1"}, kRunLimit);
    EXPECT_EQ(twice.status, 2);
    EXPECT_THAT(twice.output, HasSubstr("--unit SN-1 is given twice"));
}

// ---- a serial device ------------------------------------------------------------

// The built-in display at the far side of a pty, as a panel on a cable.
class PtyPanel {
public:
    explicit PtyPanel(int master) : master_(master), thread_([this] { serve(); }) {}
    ~PtyPanel() {
        // The loop looks at this flag at least after each poll of 5 ms, so the join is short; the
        // thread must be gone before its members are.
        stop_ = true;
        thread_.join();
    }

private:
    void serve() {
        sim::display::Display display;
        const auto start = std::chrono::steady_clock::now();
        // The display is given time since the thread's start, not the clock's own reading.
        const auto now = [&] { return std::chrono::steady_clock::now() - start; };
        while (!stop_) {
            // The short limit matters even when no input comes: replies that fall due later are
            // still fetched, and the stop flag is seen.
            pollfd p{master_, POLLIN, 0};
            ::poll(&p, 1, 5);
            uint8_t buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            // When the read fails n is -1, so nothing is fed and the loop goes on to the replies.
            for (ssize_t i = 0; i < n; ++i) display.feed(buffer[i], now());
            std::string out;
            while (const auto byte = display.takeReply(now())) out += char(*byte);
            if (!out.empty()) [[maybe_unused]] auto written = ::write(master_, out.data(), out.size());
        }
    }

    const int master_;
    std::atomic<bool> stop_{false};
    // Declared last because members are initialised in this order: the thread starts at once and
    // uses master_ and stop_, which must exist by then.
    std::thread thread_;
};

// The device's own settings, distinct from what the check sets.
void cookedAt9600(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    // Line mode, echo and 9600 baud differ from the 115200 baud used in the check, so settings
    // that were not put back show up in the comparison.
    t.c_lflag |= ICANON | ECHO;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(fd, TCSANOW, &t);
}

bool sameSettings(const termios& a, const termios& b) {
    // Compares the four flag words and the output speed, the things that cookedAt9600 and a change
    // of line settings affect.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

TEST(SerialDevice, TheWholeCheckPassesAndTheDeviceGetsItsSettingsBack) {
    sim::test::Pty pty;
    ASSERT_FALSE(pty.path.empty());
    cookedAt9600(pty.slave);
    const termios before = pty.slaveTermios();
    // Declared after the pty and so destroyed before it: the serving thread has ended by the time
    // the pty goes away.
    PtyPanel panel(pty.master);
    const auto run = runCheck({pty.path, "--baud", "115200", "--erase"}, kRunLimit);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("115200 baud 8N1, DTR on, RTS on"));
    EXPECT_TRUE(sameSettings(pty.slaveTermios(), before)) << "the device's own settings were not put back";
}

TEST(SerialDevice, SigintEndsTheCheckWithinASecondWithTheSettingsBack) {
    sim::test::Pty pty;  // nobody answers on the master side
    ASSERT_FALSE(pty.path.empty());
    cookedAt9600(pty.slave);
    const termios before = pty.slaveTermios();
    // A reply limit of 10 s is far above the 1 s allowed below, so a quick end can only come from
    // the signal and not from a time-out.
    check_test::CheckProcess check({pty.path, "--reply-ms", "10000"});
    // The first step's number on the terminal shows that the device is open and the check is under
    // way.
    ASSERT_TRUE(check.waitFor("[1/", 10s)) << check.output();
    std::this_thread::sleep_for(200ms);  // in the middle of waiting for the version
    const auto signalled = std::chrono::steady_clock::now();
    check.signal(SIGINT);
    // Longer than the second that is asserted, so a slow end is reported with its real duration
    // instead of being killed at the limit.
    const int status = check.wait(5s);
    const auto took = std::chrono::steady_clock::now() - signalled;
    // 128 + 2 = 130. wait gives the same number for a process killed by SIGINT and for one that
    // exits with 130, so the word "interrupted" and the restored settings are what show an orderly
    // end.
    EXPECT_EQ(status, 128 + SIGINT) << check.output();
    EXPECT_LT(took, 1s);
    EXPECT_THAT(check.output(), HasSubstr("interrupted"));
    EXPECT_TRUE(sameSettings(pty.slaveTermios(), before)) << "the device's own settings were not put back";
}

// ---- where the check cannot run ----------------------------------------------------

class CannotRun : public ::testing::Test {
protected:
    const fs::path dir = freshFolder("cannot_run");

    void expectStatus2(const std::vector<std::string>& args, const std::string& saying) {
        const auto run = runCheck(args, kRunLimit);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_THAT(run.output, HasSubstr(saying));
        // The refusal has to come before the first step, not as a failure within it.
        EXPECT_THAT(run.output, Not(HasSubstr("[1/"))) << "a step ran";
    }
};

TEST_F(CannotRun, WithAMissingDevice) { expectStatus2({"/dev/kelvo-check-no-such-device"}, "no such device"); }

TEST_F(CannotRun, WithAFileThatIsNoTerminal) {
    // The temporary stream is destroyed at the end of this statement, so the file is complete and
    // closed before the check opens it.
    std::ofstream(dir / "plain") << "x";
    expectStatus2({(dir / "plain").string()}, "not a serial device");
}

TEST_F(CannotRun, WithADeviceThatAnotherProgramHolds) {
    sim::test::Pty pty;
    const int holder = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The lock belongs to this open descriptor and lasts until it is closed, so it must stay open
    // for the whole run.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    expectStatus2({pty.path}, "busy");
    ::close(holder);
}

TEST_F(CannotRun, WhenTheConnectionIsRefused) {
    const int deadPort = sim::test::freePort();
    expectStatus2({"tcp:127.0.0.1:" + std::to_string(deadPort)}, "refused");
}

// A check that cannot start still says so in every output, each replacing
// the good one of an earlier run whole: a CI server reads "could not run",
// not an empty file or the earlier run's pass.
TEST_F(CannotRun, ReplacesAnEarlierRunsReportsWithOnesThatSayWhy) {
    const std::vector<std::string> outputs = {"--report", (dir / "report").string(), "--junit",
                                              (dir / "check.xml").string(), "--json", (dir / "record.json").string()};
    std::vector<std::string> args = {"--only", "link"};
    args.insert(args.end(), outputs.begin(), outputs.end());
    ASSERT_EQ(runCheck(args, kRunLimit).status, 0);
    ASSERT_EQ(recordFacts(dir / "record.json").at("outcomes"), "pass");

    const std::string refused = "tcp:127.0.0.1:" + std::to_string(sim::test::freePort());
    args = {refused};
    args.insert(args.end(), outputs.begin(), outputs.end());
    const auto run = runCheck(args, kRunLimit);
    EXPECT_EQ(run.status, 2) << run.output;
    const auto totals = junitTotals(dir / "check.xml");
    ASSERT_EQ(totals.at("status"), "0") << totals.at("output");
    EXPECT_EQ(totals.at("cases"), "1");
    EXPECT_EQ(totals.at("errors"), "1");
    EXPECT_EQ(totals.at("failed_cases"), "run/run.start");
    EXPECT_THAT(slurp(dir / "check.xml"), HasSubstr("<error type=\"could not run\" message=\"cannot connect to"));
    const std::string page = slurp(dir / "report" / "index.html");
    EXPECT_THAT(page, HasSubstr("<h1>kelvo-check: COULD NOT RUN</h1>"));
    EXPECT_THAT(page, HasSubstr("The check could not run: cannot connect to"));
    EXPECT_THAT(page, HasSubstr("</html>"));
    const auto facts = recordFacts(dir / "record.json");
    ASSERT_EQ(facts.at("status"), "0") << facts.at("output");
    EXPECT_EQ(facts.at("outcome"), "error");
    EXPECT_THAT(facts.at("errors"), HasSubstr("Connection refused"));
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string().front(), '.') << "a temporary left: " << entry.path();
}

// A report that cannot be written whole (here a file size limit stands in
// for a full disk) leaves the earlier run's file as it was, says so, and
// fails the run; the reports that fit are written.
TEST_F(CannotRun, AReportThatCannotBeWrittenWholeLeavesTheEarlierOne) {
    fs::create_directory(dir / "report");
    std::ofstream(dir / "report" / "index.html") << "the earlier run's page";
    const std::string command = "trap '' XFSZ; ulimit -f 4; exec " + std::string(KELVO_CHECK_BIN) +
                                " --only link --db off --report '" + (dir / "report").string() + "' --json '" +
                                (dir / "record.json").string() + "'";
    const auto run = view_test::runToEnd({"/bin/sh", "-c", command}, kRunLimit);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_THAT(run.output, HasSubstr("kelvo-check: cannot write the report: "));
    EXPECT_EQ(slurp(dir / "report" / "index.html"), "the earlier run's page");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "report"), fs::directory_iterator()), 1)
        << "a temporary left beside the page";
    EXPECT_EQ(recordFacts(dir / "record.json").at("outcome"), "pass") << "the record fits, and is written";
}

// A signal while the remote port is still being agreed on (a server that
// takes the connection and says nothing): the check ends within a second,
// and every output is whole and says that it was interrupted.
TEST_F(CannotRun, ASignalWhileARemotePortIsOpenedLeavesValidReports) {
    sim::test::ListeningPeer server;  // the kernel takes the connection; nobody speaks
    check_test::CheckProcess check({"rfc2217://" + server.address(), "--json", (dir / "record.json").string(),
                                    "--junit", (dir / "check.xml").string(), "--report", (dir / "report").string()});
    std::this_thread::sleep_for(500ms);
    const auto signalled = std::chrono::steady_clock::now();
    check.signal(SIGTERM);
    EXPECT_EQ(check.wait(5s), 128 + SIGTERM) << check.output();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1s);
    const auto facts = recordFacts(dir / "record.json");
    ASSERT_EQ(facts.at("status"), "0") << facts.at("output");
    EXPECT_EQ(facts.at("outcome"), "aborted");
    const auto totals = junitTotals(dir / "check.xml");
    ASSERT_EQ(totals.at("status"), "0") << totals.at("output");
    EXPECT_EQ(totals.at("errors"), totals.at("tests")) << "every step interrupted before it ran";
    EXPECT_THAT(slurp(dir / "report" / "index.html"), HasSubstr("<h1>kelvo-check: INTERRUPTED</h1>"));
}

// Two outputs that name one file would write over each other: refused at
// the start, however they name it, before anything is sent, the file as it
// was.
TEST_F(CannotRun, WhenTwoOutputsNameOneFile) {
    const fs::path file = dir / "record.json";
    std::ofstream(file) << "the earlier run's";
    fs::create_symlink(file, dir / "link");
    fs::create_hard_link(file, dir / "second-name");
    const struct {
        std::vector<std::string> args;
        std::string saying;
    } cases[] = {
        {{"--json", file.string(), "--junit", file.string()}, "--junit " + file.string() + " and --json"},
        {{"--json", file.string(), "--junit", (dir / "link").string()}, "--json " + file.string() + " name one file"},
        {{"--json", file.string(), "--junit", (dir / "second-name").string()}, "name one file"},
        {{"--report", dir.string(), "--json", (dir / "index.html").string()}, "--report"},
    };
    for (const auto& c : cases) {
        expectStatus2(c.args, c.saying);
        EXPECT_EQ(slurp(file), "the earlier run's");
    }
}

// One panel named twice in two ways would be two checks on one line: ports
// are compared by what they reach, not by how they are spelt.
TEST_F(CannotRun, WhenOnePanelIsNamedTwice) {
    sim::test::ListeningPeer panel;
    const std::string port = std::to_string(panel.port);
    sim::test::Pty pty;
    ASSERT_FALSE(pty.path.empty());
    fs::create_symlink(pty.path, dir / "panel-link");
    const struct {
        std::string a, b;
    } cases[] = {
        {"tcp:127.0.0.1:" + port, "tcp:localhost:" + port},
        {"tcp:127.0.0.1:" + port, "tcp:127.1:" + port},
        {"tcp:127.0.0.1:" + port, "tcp:[::ffff:127.0.0.1]:" + port},
        {"tcp:127.0.0.1:" + port, "rfc2217://127.0.0.1:" + port},
        {pty.path, (dir / "panel-link").string()},
    };
    for (const auto& c : cases)
        expectStatus2({c.a, c.b, "--only", "link"}, "PORT " + c.a + " and PORT " + c.b + " reach one panel");
}

TEST_F(CannotRun, WithASpeedThatNoDeviceHas) { expectStatus2({"--baud", "1234"}, "--baud"); }

// What --baud's message offers is what it takes: every standard speed named
// there is taken, and every other one refused with that message.
TEST(CheckOptions, BaudTakesExactlyTheSpeedsItsMessageNames) {
    auto parse = [](const std::string& baud) {
        // argv needs writable characters, so the arguments live in strings of their own; the
        // closing null is not counted in the 3.
        std::string arg0 = "kelvo-check", flag = "--baud", value = baud;
        char* argv[] = {arg0.data(), flag.data(), value.data(), nullptr};
        return kelvo_check::parseOptions(3, argv);
    };
    // 1 is not a standard speed, so parsing it yields the message that lists those on offer.
    const std::string message = parse("1").error;
    // The numbers are taken from behind the first colon; without a colon npos + 1 is 0 and the
    // whole message is searched.
    const std::string offered = message.substr(message.find(':') + 1);
    std::set<long> named;
    const std::regex number("[0-9]+");
    for (auto it = std::sregex_iterator(offered.begin(), offered.end(), number); it != std::sregex_iterator(); ++it)
        named.insert(std::stol(it->str()));
    ASSERT_FALSE(named.empty()) << message;
    for (long speed : {50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200}) {
        const auto result = parse(std::to_string(speed));
        // Works both ways: a speed that is named must be taken, and one that is not named must be
        // refused.
        EXPECT_EQ(result.options.has_value(), named.count(speed) == 1) << speed << ": " << result.error;
        if (!result.options) {
            // The text has to be the same for each refused speed, so it cannot quote the value
            // that was given.
            EXPECT_EQ(result.error, message) << speed;
        }
    }
}

// At the slowest speeds a reply's own bytes take seconds of line (the ?V
// reply's 17 bytes 3.4 s at 50 baud): the limit counts from there, so the
// check's own display passes at every speed it takes.
TEST(SlowLines, TheBuiltInDisplayPassesAtEachOfThem) {
    for (const char* baud : {"50", "75", "150"}) {
        const auto run = runCheck({"--baud", baud, "--only", "link"}, kRunLimit);
        EXPECT_EQ(run.status, 0) << baud << " baud\n" << run.output;
    }
}

// A group it does not know is named, and the groups it knows listed.
TEST(CheckOptions, OnlyNamesTheGroupItDoesNotKnow) {
    for (const std::vector<std::string>& given : {std::vector<std::string>{"--only", "graphic"},
                                                  std::vector<std::string>{"--only", "text,graphic"}}) {
        std::vector<std::string> words = {"kelvo-check"};
        words.insert(words.end(), given.begin(), given.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        const auto result = kelvo_check::parseOptions(int(words.size()), argv.data());
        EXPECT_FALSE(result.options);
        EXPECT_THAT(result.error, HasSubstr("no group or step is named \"graphic\""));
        EXPECT_THAT(result.error, HasSubstr("link text graphics cursor-modes line-rate recovery eeprom"));
    }
}

// A unit, station or operator goes into every output as given: printable
// UTF-8 is taken whatever it holds; a control character of any kind (C0,
// DEL, C1), a bidirectional control (which would make it read as another
// name) or a byte that is no UTF-8 is refused (the record could not keep it
// as the reports do, and a scanned label must not drive the terminal).
TEST(CheckOptions, TakesANameOnlyAsEveryOutputCanKeepIt) {
    const struct {
        std::string name;
        bool taken;
    } cases[] = {
        {"SN-0042", true},
        {"Zo\xC3\xAB \"</script>\" & ]]> '--", true},
        {"SN\x01", false},
        {"SN\x7F", false},
        {"SN-\xFF", false},
        {"SN-\xC3", false},            // cut inside a character
        {"SN-\xED\xA0\x80", false},  // a surrogate
        {"SN-\xC0\xAF", false},       // an overlong form
        {std::string(129, 'x'), false},
        {"\xC2\x9B" "2J", false},       // U+009B, CSI
        {"SN\xC2\x85", false},          // U+0085, NEL
        {"SN\xC2\xA0" "1", true},       // U+00A0, the first after C1
        {"SN\xE2\x80\xAE" "1", false},  // U+202E, right-to-left override
        {"SN\xE2\x81\xA6" "1", false},  // U+2066, left-to-right isolate
        {"SN\xE2\x80\x8F" "1", false},  // U+200F, right-to-left mark
        {"SN\xD8\x9C" "1", false},      // U+061C, Arabic letter mark
        {"SN\xE2\x80\xAF" "1", true},   // U+202F, a narrow space beside them
    };
    for (const auto& c : cases) {
        for (const std::string flag : {"--unit", "--station", "--operator"}) {
            std::string arg0 = "kelvo-check", f = flag, value = c.name;
            char* argv[] = {arg0.data(), f.data(), value.data(), nullptr};
            const auto result = kelvo_check::parseOptions(3, argv);
            EXPECT_EQ(result.options.has_value(), c.taken) << flag << " " << c.name << ": " << result.error;
        }
    }
    // Refused with the rule in the message, nothing of the name raw on the
    // terminal.
    const auto run = runCheck({"--unit", "\xC2\x9B" "2J"}, kRunLimit);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_THAT(run.output, HasSubstr("--unit: U+009B, character 1, is a control character; it needs a name of 1 to "
                                      "128 bytes of UTF-8 without control characters (C0, DEL, C1 U+0080-U+009F) or "
                                      "bidirectional controls"));
    EXPECT_EQ(run.output.find("\xC2\x9B"), std::string::npos);
}

// The wall clock set back by a second during a two-second run: the record
// still says how long the run and its panel took, and never a negative time.
TEST(Record, TakesTheDurationFromTheRunsOwnClock) {
    kelvo_check::RunOutcome run;
    run.startedAt = std::chrono::system_clock::now();
    run.endedAt = run.startedAt - std::chrono::seconds(1);
    run.elapsed = std::chrono::seconds(2);
    run.panels.resize(1);
    run.panels[0].startedAt = run.startedAt;
    run.panels[0].endedAt = run.endedAt;
    run.panels[0].elapsed = std::chrono::milliseconds(1900);
    const auto record = nlohmann::json::parse(kelvo_check::jsonRecord(run));
    EXPECT_EQ(record.at("duration_ms"), 2000);
    EXPECT_EQ(record.at("panels").at(0).at("duration_ms"), 1900);
}

// One rule names a run's verdict in the report's headline and its exit
// status: a signal interrupted it, a panel that could not run outweighs an
// abort, an answer aborted it, else it passed or failed.
TEST(RunVerdict, OneRuleNamesTheHeadlineAndTheExitStatus) {
    kelvo_check::CheckOutcome passed, failed, interrupted, aborted, cannotRun;
    failed.steps.resize(1);
    failed.results.resize(1);
    failed.results[0].status = kelvo_check::StepStatus::kFailed;
    interrupted.signal = SIGTERM;
    aborted.aborted = "the operator quit at step 2";
    cannotRun.error = "cannot open the port";
    const struct {
        std::vector<const kelvo_check::CheckOutcome*> panels;
        int signal;
        const char* headline;
        int status;
    } cases[] = {
        {{&passed, &passed}, 0, "<header class=\"summary pass\">\n<h1>kelvo-check: PASSED, 2 panels</h1>", 0},
        {{&passed, &failed}, 0, "<header class=\"summary fail\">\n<h1>kelvo-check: FAILED, 2 panels</h1>", 1},
        {{&passed, &cannotRun}, 0, "<header class=\"summary fail\">\n<h1>kelvo-check: COULD NOT RUN, 2 panels</h1>", 2},
        {{&passed, &aborted}, 0, "<header class=\"summary interrupted\">\n<h1>kelvo-check: ABORTED, 2 panels</h1>", 1},
        {{&aborted, &cannotRun}, 0, "<h1>kelvo-check: COULD NOT RUN, 2 panels</h1>", 2},
        {{&failed, &interrupted, &interrupted}, SIGTERM,
         "<header class=\"summary interrupted\">\n<h1>kelvo-check: INTERRUPTED, 3 panels</h1>", 128 + SIGTERM},
        // A signal after every panel had ended still ends the run.
        {{&passed, &passed}, SIGINT, "<h1>kelvo-check: INTERRUPTED, 2 panels</h1>", 128 + SIGINT},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(kelvo_check::htmlReport(c.panels, c.signal), HasSubstr(c.headline));
        EXPECT_EQ(kelvo_check::exitStatus(kelvo_check::verdictOf(c.panels, c.signal), c.signal), c.status)
            << c.headline;
    }
}

TEST_F(CannotRun, WhenTheJUnitPathIsAFifo) {
    const fs::path fifo = dir / "fifo";
    // Opening a FIFO for writing normally blocks until someone reads it. A check that did so would
    // hang until the run limit and return -1 instead of 2.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    expectStatus2({"--junit", fifo.string()}, "FIFO");
}

}  // namespace
