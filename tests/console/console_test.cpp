/*
 * Runs the console's main function inside the test process and compares what it prints and what it
 * sends to the display, byte for byte, with literal texts. Keys and display replies are queued in
 * the fakes first. Then zadevazadMain runs to its end, and the test reads the printed text, the
 * sent bytes and the ordered event list back from the fakes. The fakes and the console's mode
 * variables are globals that outlive a run, so SetUp resets them before each test, and the tables
 * that run main once per row call it again for each row.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/comm.h"
#include "state/mode_state.h"
#include "fakes.h"

// Declared by hand because the tests call it as a plain function; its return value is what they
// compare with the expected exit status.
int zadevazadMain(int argc, char* argv[]);

namespace {

// Expected both at the end of the start-up text and again on F1, so a change of wording in the
// console has to be repeated here exactly, blank lines included.
const std::string kHelp =
    "KELVO-Testprogramm\n\n"
    "F1:  Dieser Hilfetext\n"
    "F2:  Display loeschen, Cursor Home\n"
    "F3:  Toggle Cursor-Modus\n"
    "F4:  Toggle Schreibmodus\n"
    "F5:  Firmware-Version\n"
    "^F5: Aktuelle Text-Cursor-Position\n"
    "F6:  Anz. freier Bytes im EEPROM\n"
    "^F6: EEPROM loeschen\n"
    "F7:  Graphikmodus Demoseite\n"
    "F8:  Textmodus Demoseite\n"
    "F9:  Demoprogramm\n"
    "Pfeiltasten: Bargraph zeichnen\n\n"
    "F10: Programmende\n\n";

// Takes the port number as the user types it, from 1, while the AsyncInit events count from 0:
// startup(3) belongs with "AsyncInit 2".
std::string startup(int com)
{
    // \x81 is the u umlaut in the DOS code pages 437 and 850. A hex escape swallows every hex
    // digit after it, so it may stand directly before the r here, but not before a letter from a
    // to f.
    return "KELVO Testprogramm in C / C++\n"
           "Serielle Testkonsole f\x81r das KELVO-Display, Ende mit F10\n"
           "Eingestellte Schnittstelle: COM" + std::to_string(com) + "\n\n" + kHelp;
}

// Printed when a "?" is among the arguments. In those runs it takes the place of the start-up
// text, the status is 1 and the port stays untouched.
const std::string kSyntax =
    "Syntax: ZADEVAZAD ComPort\n"
    "        mit ComPort = COM1, COM2, COM3 oder COM4\n\n";

// One such line is expected for each rejected argument, in argument order and ahead of the
// start-up text. An empty argument is reported too, with nothing after the colon.
std::string invalid(const std::string& arg)
{
    return "Ung\x81ltiger Parameter: " + arg + "\n";
}

// Its 1 matches the currentCursor that SetUp puts in place. Its five bytes count in every total of
// sent or queued bytes below.
const std::string kCursor1 = "\x1b!C1;";  // the first command of every run

// Second bytes of the two-byte key codes; a prefix of 0x00 or 0xE0 comes first. F2 to F10 count on
// from F1, so F10 is 0x44, and a name inserted among them would shift those after it.
enum : uint8_t {
    F1 = 0x3B, F2, F3, F4, F5, F6, F7, F8, F9, F10,
    UP = 0x48, LEFT = 0x4B, RIGHT = 0x4D, DOWN = 0x50,
    SHIFT_F5 = 0x58, SHIFT_F6 = 0x59,
};

// Gives each test a fresh console state and two ways to run it: run() for the raw result of main,
// and runKeys() for tests that care only about what their keys caused.
class Console : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        // These three belong to the console and keep their values after main returns. The expected
        // texts count from here: the first F3 selects cursor mode 2, the first F4 write mode 1,
        // and the first Up shows 55%.
        currentCursor = 1;
        currentWrMode = 0;
        currentBar = 50;
    }

    // The arguments come by value because argv must point to writable characters that live as long
    // as the call. The program name goes in before the pointers are taken, since a later insertion
    // could move the strings and leave the pointers dangling.
    int run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "ZADEVAZAD");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        // C promises a null pointer at argv[argc], so it is appended but not counted in argc.
        argv.push_back(nullptr);
        return zadevazadMain((int)args.size(), argv.data());
    }

    // Runs on COM1 with the given keys followed by F10; what was printed
    // after the start-up text and sent after the first command.
    void runKeys(const std::vector<int16_t>& keys)
    {
        // The results go into members because the ASSERT macros need a function that returns void.
        // A failed one leaves only this function: the calling test goes on, with printed and sent
        // still as they were before the call.
        for (int16_t k : keys)
            fake::platform.keys.push_back(k);
        fake::pressKey(F10);
        ASSERT_EQ(run({}), 0);
        // These prefix checks also guard the two substr calls below, which would throw if the text
        // were shorter than the part to be cut off.
        ASSERT_EQ(fake::platform.printed.substr(0, startup(1).size()), startup(1));
        ASSERT_EQ(fake::driver.sent.substr(0, kCursor1.size()), kCursor1);
        printed = fake::platform.printed.substr(startup(1).size());
        sent = fake::driver.sent.substr(kCursor1.size());
    }

    std::string printed;
    std::string sent;
};

// Each code becomes two entries in the key queue, prefix first: ext({F5, F5}) gives 0x00 0x3F 0x00
// 0x3F. The arrow keys are also tried with the prefix 0xE0.
std::vector<int16_t> ext(std::initializer_list<uint8_t> codes, uint8_t prefix = 0x00)
{
    std::vector<int16_t> keys;
    for (uint8_t c : codes) {
        keys.push_back(prefix);
        keys.push_back(c);
    }
    return keys;
}

// The same key pressed n times with the prefix 0x00, so times(7, F3) gives 14 entries.
std::vector<int16_t> times(int n, uint8_t code)
{
    std::vector<int16_t> keys;
    for (int i = 0; i < n; i++) {
        keys.push_back(0x00);
        keys.push_back(code);
    }
    return keys;
}

// ---- command line --------------------------------------------------------

TEST_F(Console, CommandLineSelectsThePortOrEndsWithTheSyntax)
{
    // The rows fix the rules of the scan: case does not matter, the last valid port wins, a bad
    // argument is reported and skipped, and COM1 is the default. A "?" ends the scan at once, so
    // the "y" after it is not reported, and it overrides a port already chosen.
    const struct {
        std::vector<std::string> args;
        std::string out;
        int status;
        int port;  // -1: the port is never touched
    } cases[] = {
        {{}, startup(1), 0, 0},
        {{"com3"}, startup(3), 0, 2},
        {{"cOm2"}, startup(2), 0, 1},
        {{"COM2", "COM4"}, startup(4), 0, 3},
        {{"COM5", "COM1x"}, invalid("COM5") + invalid("COM1x") + startup(1), 0, 0},
        {{"COM2", "COM5"}, invalid("COM5") + startup(2), 0, 1},
        {{"", "COM"}, invalid("") + invalid("COM") + startup(1), 0, 0},
        {{"x", "?", "COM3", "y"}, invalid("x") + kSyntax, 1, -1},
        {{"?"}, kSyntax, 1, -1},
        {{"COM3", "?"}, kSyntax, 1, -1},
    };
    for (const auto& c : cases) {
        SetUp();
        fake::pressKey(F10);
        std::string name = ::testing::PrintToString(c.args);
        EXPECT_EQ(run(c.args), c.status) << name;
        EXPECT_EQ(fake::platform.printed, c.out) << name;
        if (c.port < 0) {
            // The one event is the PlatEnding checked below, so nothing touched the driver.
            ASSERT_EQ(fake::driver.events.size(), 1u) << name;
            EXPECT_EQ(fake::driver.sent, "") << name;
        } else {
            ASSERT_FALSE(fake::driver.events.empty()) << name;
            EXPECT_EQ(fake::driver.events[0].what, "AsyncInit " + std::to_string(c.port)) << name;
        }
        // Every way out announces itself once, with main's status.
        EXPECT_EQ(fake::countEvents("PlatEnding " + std::to_string(c.status)), 1) << name;
        EXPECT_GE(fake::platform.flushes, 1) << name;
    }
}

// Arguments 1 to 32766 are reported and the rest are ignored, after which the console still starts
// on the default port and ends with status 0. With 40000 arguments a signed 16-bit index would
// otherwise run past 32767.
TEST_F(Console, ArgumentListBeyondA16BitIndexEndsTheScanInsteadOfWrapping)
{
    std::vector<std::string> args(40000, "x");
    fake::pressKey(F10);
    EXPECT_EQ(run(args), 0);
    const std::string msg = invalid("x");
    size_t count = 0;
    for (size_t at = fake::platform.printed.find(msg); at != std::string::npos;
         at = fake::platform.printed.find(msg, at + msg.size()))
        count++;
    EXPECT_EQ(count, (size_t)INT16_MAX - 1);
}

// The start-up text is already out when the port fails. The run then ends before a break hook is
// set and without AsyncStop, as there is no open port to release. The error text must be printed
// before the first flush.
TEST_F(Console, FailedPortStartReportsAndSendsNothing)
{
    fake::driver.initResult = 0xFF;
    EXPECT_EQ(run({"COM4"}), 1);
    EXPECT_EQ(fake::platform.printed,
              startup(4) + "Fehler beim Initialisieren der Schnittstelle\n");
    ASSERT_EQ(fake::driver.events.size(), 2u);
    EXPECT_EQ(fake::driver.events[0].what, "AsyncInit 3");
    EXPECT_EQ(fake::driver.events[1].what, "PlatEnding 1");
    EXPECT_EQ(fake::driver.sent, "");
    EXPECT_EQ(fake::platform.breakHook, nullptr);
    EXPECT_EQ(fake::platform.printedAtFirstFlush, fake::platform.printed.size());
}

// ---- start-up and the end ------------------------------------------------

TEST_F(Console, StartSetsTheLineThenTheCursorModeAndF10ReleasesThePortAtOnce)
{
    // All keys are queued before the run. F10 ends it with the "C" still waiting, which the last
    // check finds as the one key left.
    fake::typeKeys("AB");
    fake::pressKey(F10);
    fake::typeKeys("C");  // never read
    fake::driver.txDrainPerStat = 0;  // nothing leaves: F10 must not wait for it

    EXPECT_EQ(run({}), 0);
    std::vector<std::string> what;
    for (const auto& e : fake::driver.events)
        what.push_back(e.what);
    // The order matters: the break hook is in place as soon as the port is open, and is taken away
    // only after AsyncStop, so a break in between can still release the port.
    EXPECT_EQ(what, (std::vector<std::string>{"AsyncInit 0", "PlatOnBreak set", "AsyncSet 19200 3", "AsyncHand 3",
                                              "PlatEnding 0", "AsyncStop", "PlatOnBreak null"}));
    EXPECT_EQ(fake::driver.events[3].sentBefore, 0u);  // nothing before the line is set
    EXPECT_EQ(fake::driver.sent, kCursor1 + "AB");
    EXPECT_EQ(fake::driver.events[5].sentBefore, fake::driver.sent.size());
    // Five bytes of the cursor command plus "AB".
    EXPECT_EQ(fake::driver.events[5].txQueued, 7);  // dropped, not waited for
    EXPECT_LT(fake::platform.now, 10u);
    EXPECT_EQ(fake::platform.printed, startup(1));
    EXPECT_EQ(fake::platform.printedAtFirstFlush, fake::platform.printed.size());
    EXPECT_EQ(fake::platform.keys.size(), 1u);
}

// The end of the input waits for the line for as long as bytes leave it,
// however slowly; only a transmitter that takes nothing for the stall time
// ends the run without them, with their count said and status 1.  The end
// is announced once that wait is over, before the port is released.
TEST_F(Console, EndOfInputWaitsForTheLineThenEndsAsAfterF10)
{
    // The eight bytes are the five of the cursor command plus "ABC".
    const std::string stuck =
        "ZADEVAZAD: end of input: 8 bytes not sent, nothing left the port for " +
        std::to_string(COMM_DRAIN_STALL_MS / 1000) + " s\n";
    // No row contains F10, so each run ends because the key queue is empty, in two rows right
    // after a prefix whose second byte never comes. In the slow row a byte leaves every 500 ms,
    // 4000 ms in all, and the run still ends with status 0: the stall time counts from the last
    // byte that left, not from the start of the wait.
    const struct {
        const char* name;
        std::vector<int16_t> keys;
        int drain;          // bytes leaving per look at the ring; 0: stuck
        uint32_t msPerByte; // instead: a line this slow
        int status;
        std::string noticed;
        uint32_t tookAtLeast;
    } cases[] = {
        {"typed keys", {'A', 'B', 'C'}, 1, 0, 0, "", 0},
        {"end after a prefix", {'A', 0x00}, 1, 0, 0, "", 0},
        {"end after the 0xE0 prefix", {0xE0}, 2, 0, 0, "", 0},
        // A byte every half second: eight take twice the stall time, and
        // far longer than their line time.
        {"a line far below its rate", {'A', 'B', 'C'}, 0, 500, 0, "", 8 * 500},
        {"stuck transmitter", {'A', 'B', 'C'}, 0, 0, 1, stuck, COMM_DRAIN_STALL_MS},
    };
    for (const auto& c : cases) {
        SetUp();
        for (int16_t k : c.keys)
            fake::platform.keys.push_back(k);
        fake::driver.txDrainPerStat = c.drain;
        fake::driver.txMsPerByte = c.msPerByte;

        EXPECT_EQ(run({}), c.status) << c.name;
        EXPECT_EQ(fake::platform.noticed, c.noticed) << c.name;
        EXPECT_EQ(fake::platform.printed, startup(1)) << c.name;
        EXPECT_EQ(fake::countEvents("AsyncStop"), 1) << c.name;
        const std::vector<fake::Event>& events = fake::driver.events;
        ASSERT_GE(events.size(), 3u) << c.name;
        // The last three events are the announcement, the release and the removal of the hook. The
        // size check above keeps these unsigned subtractions from wrapping.
        const fake::Event& ending = events[events.size() - 3];
        EXPECT_EQ(ending.what, "PlatEnding " + std::to_string(c.status)) << c.name;
        EXPECT_GE(ending.at, c.tookAtLeast) << c.name;
        EXPECT_EQ(events[events.size() - 2].what, "AsyncStop") << c.name;
        EXPECT_EQ(events[events.size() - 2].txQueued, c.status == 0 ? 0 : 8) << c.name;
        EXPECT_EQ(events.back().what, "PlatOnBreak null") << c.name;
        // Allows 100 ms beyond the expected wait, so a run that waits on after the line has
        // emptied or stalled fails.
        EXPECT_LE(fake::platform.now, c.tookAtLeast + 100) << c.name;
    }
}

// The break releases the port in the middle of the run, after the cursor command and "A", and the
// F10 that follows takes the normal way out. Exactly one AsyncStop may come of both.
TEST_F(Console, BreakReleasesThePortOnceWhicheverPathComesFirst)
{
    fake::typeKeys("A");
    fake::platform.keys.push_back(fake::kBreak);
    fake::pressKey(F10);
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(fake::countEvents("AsyncStop"), 1);
    for (const auto& e : fake::driver.events) {
        if (e.what == "AsyncStop") {
            EXPECT_EQ(e.sentBefore, kCursor1.size() + 1);  // at the break, not at F10
        }
    }
    EXPECT_EQ(fake::driver.events.back().what, "PlatOnBreak null");
    EXPECT_EQ(fake::platform.breakHook, nullptr);
}

// ---- keys on the line ----------------------------------------------------

TEST_F(Console, EachKeySendsItsBytesAndPrintsItsLine)
{
    // Cursor modes run from 0 to 6 and write modes from 0 to 3, each wrapping to 0, so seven and
    // four presses come back to the start. A write mode is sent twice, once for text (TM) and once
    // for graphics (GM). The message for an unsupported key shows 0x00 even where the prefix was
    // 0xE0.
    const struct {
        const char* name;
        std::vector<int16_t> keys;
        std::string sent;
        std::string printed;
    } cases[] = {
        {"typed characters go out unchanged", {'A', '\r', '\b', 0x1B, 0x03, 0x7F, 0xFF},
         "A\r\b\x1b\x03\x7f\xff", ""},
        {"F1 prints the help again", ext({F1}), "", kHelp},
        {"F2", ext({F2}), "\x1bGC\x1bGH\x1bTH", ""},
        {"F9", ext({F9}), "\x1bTC\x1bTH\x1b!D", ""},
        {"F3 seven times comes back to 1", times(7, F3),
         "\x1b!C2;\x1b!C3;\x1b!C4;\x1b!C5;\x1b!C6;\x1b!C0;\x1b!C1;",
         "Cursor: STEHEND AN TEXT-POSITION\n"
         "Cursor: BLINKENDES KREUZ AN GRAPHIK-POSITION\n"
         "Cursor: STEHENDES KREUZ AN GRAPHIK-POSITION\n"
         "Cursor: BLINKENDER TEXTCURSOR AN GRAPHIK-POSITION\n"
         "Cursor: STEHENDER TEXTCURSOR AN GRAPHIK-POSITION\n"
         "Cursor: AUS\n"
         "Cursor: BLINKEND AN TEXT-POSITION\n"},
        {"F4 four times", times(4, F4),
         "\x1bTM1;\x1bGM1;\x1bTM2;\x1bGM2;\x1bTM3;\x1bGM3;\x1bTM0;\x1bGM0;",
         "Schreibmodus: COMPLEMENT\nSchreibmodus: CLEAR\nSchreibmodus: SET\n"
         "Schreibmodus: REPLACE\n"},
        {"Left and Right do nothing", ext({LEFT, RIGHT, LEFT}, 0xE0), "", ""},
        {"unsupported keys show 0x00 as prefix", {0x00, 0x62, 0xE0, 0x47, 0x00, 0x54, 0x00, 0x00},
         "",
         "Unsupported key 0x00 0x62\nUnsupported key 0x00 0x47\nUnsupported key 0x00 0x54\n"
         "Unsupported key 0x00 0x00\n"},
        {"0xE0 is always a prefix", {0xE0, F2, 0xE0, 0xE0, 'A'}, "\x1bGC\x1bGH\x1bTH" "A",
         "Unsupported key 0x00 0xE0\n"},
        {"Ctrl+C does not end", {0x03, 'x'}, "\x03x", ""},
    };
    for (const auto& c : cases) {
        SetUp();
        runKeys(c.keys);
        EXPECT_EQ(sent, c.sent) << c.name;
        EXPECT_EQ(printed, c.printed) << c.name;
    }
}

TEST_F(Console, BarGraphAndPagesReachTheLineThroughTheirKeys)
{
    // The bar starts at 50 and moves by 5. Eleven presses of Up give 55 to 95 in nine steps of 91
    // bytes, then 100 and, wrapping, 0 with 67 bytes each; Down mirrors this. F4 adds 10 bytes,
    // two mode commands of five, and the bar then ends with GM1 instead of GM0.
    const struct {
        const char* name;
        std::vector<int16_t> keys;
        size_t bytes;
        std::string tail;  // the last bytes on the line
        std::string printed;
    } cases[] = {
        {"first Up", ext({UP}), 91, "\x1bGfR35,38;\x1bTF0;\x1bTP2,8; 55%\x1bGM0;", "Bar:  55%\n"},
        {"first Down", ext({DOWN}, 0xE0), 91, "\x1bGfR35,33;\x1bTF0;\x1bTP2,8; 45%\x1bGM0;",
         "Bar:  45%\n"},
        {"Up from 100 to 0", times(11, UP), 9 * 91 + 67 + 67, "\x1bGfR35,61;\x1bTF0;\x1bTP2,8;  0%\x1bGM0;",
         ""},
        {"Down from 0 to 100", times(11, DOWN), 9 * 91 + 67 + 67,
         "\x1bGfR35,61;\x1bTF0;\x1bTP2,8;100%\x1bGM0;", ""},
        {"an odd multiple of 5", times(9, UP), 9 * 91, "\x1bGfR35,58;\x1bTF0;\x1bTP2,8; 95%\x1bGM0;", ""},
        {"after F4 the bar restores its write mode", ext({F4, UP}), 10 + 91,
         "\x1bTP2,8; 55%\x1bGM1;", "Schreibmodus: COMPLEMENT\nBar:  55%\n"},
        {"F7", ext({F7}), 371, "\x1bGP202,5;\x1bGfR212,40;", ""},
        {"F8", ext({F8}), 214, "\x1bTP15,4;F.8 (8x16, fett)", ""},
    };
    for (const auto& c : cases) {
        SetUp();
        runKeys(c.keys);
        EXPECT_EQ(sent.size(), c.bytes) << c.name;
        // Stops before the subtraction below can wrap when less was sent than the tail is long.
        ASSERT_GE(sent.size(), c.tail.size()) << c.name;
        EXPECT_EQ(sent.substr(sent.size() - c.tail.size()), c.tail) << c.name;
        // An empty text in the table means that the output is not checked, not that nothing is
        // printed.
        if (!c.printed.empty()) {
            EXPECT_EQ(printed, c.printed) << c.name;
        }
    }
}

// ---- queries -------------------------------------------------------------

TEST_F(Console, QueriesShowTheAnswerTextWithItsTerminatorWiped)
{
    // The answer is printed with its semicolon, which backspace and space then wipe. Both overlong
    // answers are cut after 19 bytes of the frame: 3 for ESC ?V plus 16 shown, or 4 for ESC T?P
    // plus 15. Control bytes appear as a caret and the byte with bit 0x40 flipped, so 0x1B becomes
    // ^[ and 0x7F becomes ^?, while 0xE4 passes unchanged. ESC stands in its own string before an
    // E, which would otherwise join the hex escape.
    const struct {
        const char* name;
        uint8_t key;
        std::string reply;
        std::string sent;
        std::string printed;
    } cases[] = {
        {"F5", F5, "\x1b?V1.23;", "\x1b?V", "KELVO Firmware Version: 1.23;\b \n"},
        {"Shift+F5", SHIFT_F5, "\x1bT?P12,3;", "\x1bT?P", "Text-Cursor-Position: 12,3;\b \n"},
        {"F6", F6, std::string("\x1b") + "E?F1024;", std::string("\x1b") + "E?F",
         "Freie Bytes im EEPROM: 1024;\b \n"},
        {"no answer text", F5, "\x1b?V;", "\x1b?V", "KELVO Firmware Version: ;\b \n"},
        {"F5 answer too long for buf", F5, "\x1b?V0123456789ABCDEFGH;", "\x1b?V",
         "KELVO Firmware Version: 0123456789ABCDEF\b \n"},
        {"Shift+F5 answer too long for buf", SHIFT_F5, "\x1bT?P0123456789ABCDEFGH;", "\x1bT?P",
         "Text-Cursor-Position: 0123456789ABCDE\b \n"},
        {"stale junk and ACK before the ESC", F5, "junk\x06\x15\x1b?V2.0;", "\x1b?V",
         "KELVO Firmware Version: 2.0;\b \n"},
        // A frame without the query's letters is no reply to it.
        {"ESC ; alone is shorter than the echo", F5, "\x1b;", "\x1b?V", "keine Antwort vom Display\n"},
        {"ESC and part of the echo", F6, std::string("\x1b") + "E?;", std::string("\x1b") + "E?F",
         "keine Antwort vom Display\n"},
        {"a late reply to another query first", SHIFT_F5, "\x1b?V1.23;\x1bT?P5,3;", "\x1bT?P",
         "Text-Cursor-Position: 5,3;\b \n"},
        {"control bytes are made visible", F5, "\x1b?V\x1b[2J\x07\x7f\x01\x1f\xe4;", "\x1b?V",
         "KELVO Firmware Version: ^[[2J^G^?^A^_\xe4;\b \n"},
        {"silent display", F5, "", "\x1b?V", "keine Antwort vom Display\n"},
        {"reply cut off", SHIFT_F5, "\x1bT?P1", "\x1bT?P", "keine Antwort vom Display\n"},
    };
    for (const auto& c : cases) {
        SetUp();
        // The reply must be queued between the reset and the run, because runKeys returns only
        // when the console has ended.
        fake::receive(c.reply, 20, 3);
        runKeys(ext({c.key}));
        EXPECT_EQ(sent, c.sent) << c.name;
        EXPECT_EQ(printed, c.printed) << c.name;
    }
}

TEST_F(Console, EachQueryTakesOneReplyAndLeavesTheNext)
{
    // Both replies are there before the first query. The first F5 must stop at its own semicolon,
    // or the second would find nothing; the third is left without an answer.
    fake::receive("\x1b?V1;\x1b?V2;");
    runKeys(ext({F5, F5, F5}));
    EXPECT_EQ(printed,
              "KELVO Firmware Version: 1;\b \n"
              "KELVO Firmware Version: 2;\b \n"
              "keine Antwort vom Display\n");
    EXPECT_EQ(sent, "\x1b?V\x1b?V\x1b?V");
}

TEST_F(Console, EraseReportsOnTheOpenNoticeLine)
{
    // Has no newline at its end: the result continues the same line, which is why each result text
    // begins with a space.
    const std::string notice = "EEPROM wird geloescht.\nBitte warten...";
    const struct {
        const char* name;
        std::string reply;
        // The first ACK (0x06) or NAK (0x15) decides and other bytes before it are skipped, so in
        // the second row the ACK after the NAK no longer counts.
        std::string result;
    } cases[] = {
        {"ACK", "\x06", " EEPROM geloescht.\n"},
        {"NAK after other bytes", "\x1b?V1;x\x15\x06", " Fehler beim Loeschen.\n"},
        {"silent display", "", " keine Antwort vom Display\n"},
    };
    for (const auto& c : cases) {
        SetUp();
        fake::receive(c.reply, 500, 1);
        runKeys(ext({SHIFT_F6}));
        EXPECT_EQ(sent, std::string("\x1b") + "EE") << c.name;
        EXPECT_EQ(printed, notice + c.result) << c.name;
        // The open line is out before the wait starts.
        EXPECT_EQ(fake::platform.printedAtFirstFlush, startup(1).size() + notice.size()) << c.name;
    }
}

}  // namespace
