// The built program end to end: keys on standard input, a TCP peer in the
// display's place.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "tests/console/program_runner.h"

namespace console_test {
namespace {

using namespace std::chrono_literals;

const std::string kHelpEnd = "F10: Programmende\n\n";

std::vector<std::string> lineTo(const DisplayPeer& peer) {
    return {"LC_ALL=C", "ZADEVAZAD_COM1=tcp:127.0.0.1:" + std::to_string(peer.port())};
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Program, TypedKeysFollowTheCursorModeUnchanged) {
    DisplayPeer peer;
    std::string keys = "A\r\b\x1b\x03";
    keys += std::string("\xE0\x47", 2);  // Home on the cursor block: 0xE0 is a prefix, never sent
    keys += std::string("\x00\x62", 2);  // Ctrl+F5: no action
    keys += std::string("\xE0\x4B", 2);  // Left: nothing at all
    RunResult run = runProgram({"COM1"}, lineTo(peer), keys, 10s);
    ASSERT_FALSE(run.timedOut) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    // End of input waits until everything queued has left the UART.
    EXPECT_EQ(peer.received(), std::string("\x1b!C1;A\r\b\x1b\x03"));
    EXPECT_TRUE(run.out.rfind("KELVO Testprogramm in C / C++\n", 0) == 0) << run.out;
    EXPECT_TRUE(endsWith(run.out, kHelpEnd + "Unsupported key 0x00 0x47\nUnsupported key 0x00 0x62\n")) << run.out;
    // The far end is named once, when the port is first used.
    EXPECT_EQ(run.err, "COM1: a TCP peer at 127.0.0.1:" + std::to_string(peer.port()) + "\n");
}

TEST(Program, F10EndsAtOnceAndPrintsNothing) {
    DisplayPeer peer;
    // The input stays open far longer than the run may take.
    RunResult run = runProgram({"com1"}, lineTo(peer), std::string("\x00\x44more", 6), 8s, 60s);
    ASSERT_FALSE(run.timedOut) << "F10 must not wait for the end of the input";
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(endsWith(run.out, kHelpEnd)) << run.out;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(peer.received().find("more"), std::string::npos) << "keys after F10 are never read";
}

// A setting that is not understood stops the console before it starts: the
// variable, the value and what is accepted are said, the status is 2, and
// no line hears a byte.
TEST(Program, ASettingNotUnderstoodStopsTheStart) {
    struct Bad {
        std::string setting;
        std::string said;
    };
    const std::vector<Bad> bads = {
        {"ZADEVAZAD_COM2=dispaly", "ZADEVAZAD_COM2: expected display, null, none, tcp:HOST:PORT, rfc2217://HOST:PORT or a device path, not \"dispaly\""},
        {"ZADEVAZAD_COM3=tcp:localhost", "ZADEVAZAD_COM3: expected tcp:HOST:PORT, not \"tcp:localhost\""},
        {"ZADEVAZAD_COM3=rfc2217://localhost", "ZADEVAZAD_COM3: expected rfc2217://HOST:PORT, not \"rfc2217://localhost\""},
        {"ZADEVAZAD_COM4=tcp:h:99999", "ZADEVAZAD_COM4: the port in tcp:h:99999 is no number from 1 to 65535"},
        // Malformed far ends are refused from the text, before any lookup.
        {"ZADEVAZAD_COM1=rfc2217://[::1", "ZADEVAZAD_COM1: the IPv6 address in \"rfc2217://[::1\" lacks its closing bracket; expected rfc2217://HOST:PORT"},
        {"ZADEVAZAD_COM2=tcp:127.0.0.1:5000:6", "ZADEVAZAD_COM2: \"tcp:127.0.0.1:5000:6\" has more fields than HOST and PORT; expected tcp:HOST:PORT (an IPv6 HOST in brackets, as in [::1])"},
        {"ZADEVAZAD_SCREEN_SCALE=17", "ZADEVAZAD_SCREEN_SCALE: \"17\" is not understood; expected a whole number from 1 to 16"},
        {"ZADEVAZAD_SCREEN_COLOURS=green", "ZADEVAZAD_SCREEN_COLOURS: \"green\" is not understood; expected bw or lcd"},
        {"ZADEVAZAD_SCREEN_COLORS=grey", "ZADEVAZAD_SCREEN_COLORS: \"grey\" is not understood; expected bw or lcd"},
        {"ZADEVAZAD_TRACE_CLOCK=utc\x1b[2J", "ZADEVAZAD_TRACE_CLOCK: \"utc^[[2J\" is not understood; expected line or wall"},
        {"ZADEVAZAD_VIEW=nonsense:x", "ZADEVAZAD_VIEW: \"nonsense:x\" is not understood; expected off or [HOST:]PORT"},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.setting);
        DisplayPeer peer;
        std::vector<std::string> env = lineTo(peer);
        env.push_back(bad.setting);
        RunResult run = runProgram({"COM1"}, env, std::string("\x00\x3F", 2), 8s);  // F5: would ask the display
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, bad.said + "\n");
        EXPECT_EQ(run.out, "") << "before the banner";
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(peer.received(), "");
    }
}

// Both spellings of the picture's colours are one setting (each is taken on
// its own): given both, they must agree.
TEST(Program, TwoSpellingsOfTheColoursMustAgree) {
    DisplayPeer peer;
    std::vector<std::string> env = lineTo(peer);
    env.push_back("ZADEVAZAD_SCREEN_COLORS=lcd");
    env.push_back("ZADEVAZAD_SCREEN_COLOURS=bw");
    RunResult run = runProgram({"COM1"}, env, "", 8s);
    EXPECT_EQ(run.status, 2) << "two spellings that disagree";
    EXPECT_NE(run.err.find("are two spellings of one setting, and they disagree"), std::string::npos) << run.err;
}

// A variable of the program's prefix that no setting has is most likely
// mistyped: it is said, and the run goes on.
TEST(Program, AnUnknownSettingIsSaidAndLeftAlone) {
    DisplayPeer peer;
    std::vector<std::string> env = lineTo(peer);
    env.push_back("ZADEVAZAD_SCREEN_COLOUR=lcd");
    RunResult run = runProgram({"COM1"}, env, "", 8s);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("ZADEVAZAD: ZADEVAZAD_SCREEN_COLOUR is no setting of this program and is left alone\n"),
              std::string::npos)
        << run.err;
}

TEST(Program, PortWithoutUartEndsWithStatusOne) {
    RunResult run = runProgram({"COM2"}, {"LC_ALL=C", "ZADEVAZAD_COM2=none"}, "", 8s);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Eingestellte Schnittstelle: COM2\n\n"), std::string::npos);
    EXPECT_TRUE(endsWith(run.out, kHelpEnd + "Fehler beim Initialisieren der Schnittstelle\n")) << run.out;
}

TEST(Program, SilentDisplayDoesNotHoldTheConsole) {
    DisplayPeer peer;  // never answers
    RunResult run = runProgram({"COM1"}, lineTo(peer), std::string("\x00\x3F\x00\x40", 4), 20s);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(endsWith(run.out, kHelpEnd + "keine Antwort vom Display\nkeine Antwort vom Display\n")) << run.out;
}

TEST(Program, QueryShowsTheDisplaysAnswer) {
    DisplayPeer peer([](const std::string& got) {
        return endsWith(got, "\x1b?V") ? std::string("\x1b?V1.23;") : std::string();
    });
    RunResult run = runProgram({"COM1"}, lineTo(peer), std::string("\x00\x3F", 2), 10s);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(endsWith(run.out, kHelpEnd + "KELVO Firmware Version: 1.23;\b \n")) << run.out;
}

// Piped output is the program's texts byte for byte: UTF-8 under a UTF-8
// locale, code page 437 itself under any other (a terminal gets the harmless
// form: terminal_test).  A reply's control bytes are in caret form in both.
TEST(Program, PipedOutputHoldsTheTextsOwnBytes) {
    struct Row {
        const char* locale;
        std::string banner, answer;
    };
    const Row rows[] = {
        {"LC_ALL=C.UTF-8", "Serielle Testkonsole für", "KELVO Firmware Version: 1.¢2J^[üÄ;\b \n"},
        {"LC_ALL=C", "Serielle Testkonsole f\x81r", "KELVO Firmware Version: 1.\x9B" "2J^[\x81\x8E;\b \n"},
    };
    for (const Row& row : rows) {
        DisplayPeer peer([](const std::string& got) {
            return endsWith(got, "\x1b?V") ? std::string("\x1b?V1.\x9B" "2J\x1b\x81\x8E;") : std::string();
        });
        RunResult run = runProgram({"COM1"}, {row.locale, "ZADEVAZAD_COM1=tcp:127.0.0.1:" + std::to_string(peer.port())},
                                   std::string("\x00\x3F", 2), 10s);
        ASSERT_FALSE(run.timedOut) << row.locale;
        EXPECT_NE(run.out.find(row.banner), std::string::npos) << row.locale << ": " << run.out;
        EXPECT_TRUE(endsWith(run.out, kHelpEnd + row.answer)) << row.locale << ": " << run.out;
    }
}

TEST(Program, UnreachablePeerIsReportedAndTheConsoleGoesOn) {
    // A port nobody listens on: the line leads nowhere, the console works.
    RunResult run = runProgram({"COM1"}, {"LC_ALL=C", "ZADEVAZAD_COM1=tcp:127.0.0.1:1"}, "x", 10s);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("ZADEVAZAD_COM1"), std::string::npos) << run.err;
}

// The console's standard descriptors as a shell may leave them: a closed
// input is an input at its end; an output that takes nothing (>/dev/full) and
// a closed one (>&-) are both said on standard error and fail the run.
TEST(Program, ClosedInputAndOutputsThatTakeNothing) {
    const struct {
        const char* what;
        bool closedInput;
        std::string outputFile;
        bool closedOutput;
        int status;
        std::string said;
    } cases[] = {
        {"closed input", true, "", false, 0, ""},
        {"full output", false, "/dev/full", false, 1,
         "ZADEVAZAD: standard output could not be written: No space left on device ("},
        {"closed output", false, "", true, 1,
         "ZADEVAZAD: standard output could not be written: it was closed when the program started ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunSpec how;
        how.args = {"COM1"};
        how.env = {"LC_ALL=C", "ZADEVAZAD_COM1=null"};
        how.keys = "x";
        how.closedInput = c.closedInput;
        how.outputFile = c.outputFile;
        how.closedOutput = c.closedOutput;
        RunResult run = runProgram(how);
        ASSERT_FALSE(run.timedOut) << "the end of the input must end the console";
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.said.empty()) {
            EXPECT_TRUE(endsWith(run.out, kHelpEnd)) << run.out;
            EXPECT_EQ(run.err.find("ZADEVAZAD: "), std::string::npos) << run.err;
        } else {
            EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        }
    }
}

// Piped output is written before the console waits for a key, not at its
// end: a log of the session (tee) shows the banner and the help before the
// first key, and each answer before the next.  The input stays open; the
// signal comes only once standard output holds the text.
TEST(Program, PipedOutputShowsEachTextBeforeTheNextKey) {
    const struct {
        const char* what;
        std::string keys, shown;
    } cases[] = {
        {"no key yet", "", kHelpEnd},
        {"the answer to F5", std::string("\x00\x3F", 2), kHelpEnd + "KELVO Firmware Version: 1.23;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DisplayPeer peer([](const std::string& got) {
            return endsWith(got, "\x1b?V") ? std::string("\x1b?V1.23;") : std::string();
        });
        RunSpec how;
        how.args = {"COM1"};
        how.env = lineTo(peer);
        how.keys = c.keys;
        how.keepInputOpen = 30s;
        how.limit = 10s;
        how.signal = SIGTERM;
        how.signalOnceOutHas = c.shown;
        RunResult run = runProgram(how);
        ASSERT_FALSE(run.timedOut) << "standard output never showed it while the input was open: " << run.out;
        EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    }
}

TEST(Program, EndingSignalsEndTheRunWith128PlusTheirNumber) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        DisplayPeer peer;
        RunSpec how;
        how.args = {"COM1"};
        how.env = lineTo(peer);
        how.keys = "x";
        how.keepInputOpen = 30s;
        how.signal = sig;
        how.signalAfter = 500ms;
        RunResult run = runProgram(how);
        ASSERT_FALSE(run.timedOut) << sig;
        EXPECT_EQ(run.status, 128 + sig);
        EXPECT_EQ(peer.received(), "\x1b!C1;x");
    }
}

}  // namespace
}  // namespace console_test
