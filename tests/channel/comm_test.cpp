/*
 * Checks the formatted sending of commands to a display and the bounded waits for its replies,
 * acknowledgements and last transmitted bytes. A fake driver records what is sent and hands out
 * queued input, and a fake platform supplies the clock, the console and a count of idle calls, so
 * that timeouts pass without real waiting. A wait reports through its return value and, for
 * replies and acknowledgements, through commTimedOut() as well; the tests check these together
 * with the buffer and the bytes left unread. The fakes are shared state: they must be reset before
 * each case, and only then loaded with input.
 */
#include <string.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "async/async.h"
#include "channel/comm.h"
#include "channel/commands.h"
#include "fakes.h"

namespace {

class Comm : public ::testing::Test {
protected:
    // This runs once per test, so a test that loops over a table has to reset again for each row,
    // or the bytes and the clock of one row would run on into the next.
    void SetUp() override { fake::reset(); }
};

// ---- sending -------------------------------------------------------------

struct FrameCase {
    const char* name;
    // The call is kept as a function because it must run after the reset in the loop, not while
    // the table is being built.
    std::function<int16_t()> send;
    std::string bytes;
    int16_t result;
};

TEST_F(Comm, FramesGoOutByteExactUpToTheFirstNul)
{
    // The expected bytes of EE and E?F are joined from two pieces because E is a hexadecimal
    // digit: written in one literal, the escape \x1b would swallow it. The result counts formatted
    // characters, not sent ones: "A%cB" with 0 formats three, but only the A in front of the NUL
    // goes out.
    const FrameCase cases[] = {
        {"GP 0,0", [] { return printfComm(CMD_GP, 0, 0); }, "\x1bGP0,0;", 7},
        {"GP 8,45", [] { return printfComm(CMD_GP, 8, 45); }, "\x1bGP8,45;", 8},
        {"GfR", [] { return printfComm(CMD_GFR, 35, 61); }, "\x1bGfR35,61;", 10},
        {"GC has no ;", [] { return printfComm(CMD_GC); }, "\x1bGC", 3},
        {"EE", [] { return printfComm(CMD_ERASE); }, std::string("\x1b") + "EE", 3},
        {"E?F", [] { return printfComm(CMD_QUERY_EEFREE); }, std::string("\x1b") + "E?F", 4},
        {"GT empty", [] { return printfComm(CMD_GT, ""); }, "\x1bGT\x04", 4},
        {"GT text", [] { return printfComm(CMD_GT, "Zoka"); }, "\x1bGTZoka\x04", 8},
        {"%3d%% 5", [] { return printfComm("%3d%%", 5); }, "  5%", 4},
        {"%3d%% 100", [] { return printfComm("%3d%%", 100); }, "100%", 4},
        {"%c ESC", [] { return printfComm("%c", 0x1B); }, "\x1b", 1},
        {"%c 0xE4", [] { return printfComm("%c", 0xE4); }, "\xE4", 1},
        {"%c NUL sends nothing", [] { return printfComm("%c", 0); }, "", 1},
        {"NUL ends the sending, not the count",
         [] { return printfComm("A%cB", 0); }, "A", 3},
    };
    for (const FrameCase& c : cases) {
        fake::reset();
        int16_t result = c.send();
        EXPECT_EQ(fake::driver.sent, c.bytes) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }
}

TEST_F(Comm, BytesTheDriverDroppedAreReportedOnTheConsole)
{
    printfComm("a");
    EXPECT_EQ(fake::platform.printed, "");
    fake::driver.lost = 3;
    printfComm("b");
    EXPECT_EQ(fake::platform.printed, "Schnittstelle sendet nicht: 3 Zeichen verworfen\n");
}

TEST_F(Comm, TextBeyond2047CharactersIsCutThereButCountedWhole)
{
    // The lengths sit on both sides of the limit: 2047 characters go out whole, while 2048 send
    // 2047 and still return 2048. At 40000 the count no longer fits in an int16_t.
    const struct {
        size_t length;
        size_t sent;
    } cases[] = {{2046, 2046}, {2047, 2047}, {2048, 2047}, {3000, 2047}, {40000, 2047}};
    for (const auto& c : cases) {
        fake::reset();
        std::string text(c.length, 'x');
        int16_t result = printfComm("%s", text.c_str());
        EXPECT_EQ(fake::driver.sent, std::string(c.sent, 'x')) << c.length;
        // A count too large for the result type is held at INT16_MAX, 32767, and does not wrap to
        // a negative number.
        EXPECT_EQ(result, c.length > INT16_MAX ? INT16_MAX : (int16_t)c.length) << c.length;
    }
}

TEST_F(Comm, ALongTextLeavesNothingBehindForTheNextCall)
{
    // 953 of these characters are over the limit. They must be dropped, not kept for a later call,
    // and neither the empty text nor "ab" may bring any of them out.
    printfComm("%s", std::string(3000, 'x').c_str());
    fake::driver.sent.clear();
    printfComm("%s", "");
    printfComm("ab");
    EXPECT_EQ(fake::driver.sent, "ab");
}

// ---- collecting a reply --------------------------------------------------

struct ReplyCase {
    const char* name;
    std::string rx;        // what the display sent
    int gap;               // empty polls before each byte
    int16_t maxlen;
    char term;
    std::string expected;  // buf up to and including its NUL
    std::string left;      // still unread afterwards
};

// 19 bytes from ESC through ';': exactly the console's maxlen.
const std::string kReply19 = "\x1b?V0123456789abcde;";

TEST_F(Comm, ReplyLandsInBufCutAtMaxlenAndReadToItsTerminator)
{
    // Bytes past maxlen are still read up to the terminator, so the next wait does not start in
    // the rest of an old reply: in each case the X after it stays queued. The twenty-byte reply
    // fills buf with 19 bytes and its ';' is read but not stored. The strings with an explicit
    // length hold a NUL that a plain literal would end at. '\xE4' is negative where char is
    // signed, so the terminator must match there too.
    const ReplyCase cases[] = {
        {"fits", "\x1b?V1.0;X", 0, 19, ';', std::string("\x1b?V1.0;\0", 8), "X"},
        {"exactly maxlen", kReply19 + "X", 0, 19, ';', kReply19 + std::string(1, '\0'), "X"},
        {"one more loses its terminator", "\x1b?V0123456789abcdef;X", 0, 19, ';',
         std::string("\x1b?V0123456789abcdef", 19) + std::string(1, '\0'), "X"},
        {"much longer", "\x1b?V" + std::string(60, 'z') + ";X", 0, 19, ';',
         "\x1b?V" + std::string(16, 'z') + std::string(1, '\0'), "X"},
        {"pauses between bytes", "\x1b?V1.0;X", 50, 19, ';', std::string("\x1b?V1.0;\0", 8), "X"},
        {"junk and ACK before the ESC", "ab\x06\x15\x1b?V1;", 0, 19, ';',
         std::string("\x1b?V1;\0", 6), ""},
        {"NUL bytes are dropped", std::string("\x1b?V1\0.0;", 8), 0, 19, ';',
         std::string("\x1b?V1.0;\0", 8), ""},
        {"maxlen 1 keeps the ESC only", "\x1b" "AB;X", 0, 1, ';', std::string("\x1b\0", 2), "X"},
        {"other terminator", "\x1b" "12;34|X", 0, 19, '|', std::string("\x1b" "12;34|\0", 8), "X"},
        {"8-bit terminator", "\x1b\x81\xE4\xE5", 0, 19, '\xE4', std::string("\x1b\x81\xE4\0", 4),
         "\xE5"},
    };
    for (const ReplyCase& c : cases) {
        fake::reset();
        fake::receive(c.rx, c.gap, c.gap);
        char buf[64];
        // A known filling makes a stray write visible, which a zeroed buffer would hide if the
        // stray byte were a NUL.
        memset(buf, 0x55, sizeof buf);

        EXPECT_EQ(waitCommESC(buf, c.term, c.maxlen), 1) << c.name;
        EXPECT_EQ(commTimedOut(), 0) << c.name;
        // Comparing by length and not as a C string brings the closing NUL into the comparison.
        EXPECT_EQ(std::string(buf, c.expected.size()), c.expected) << c.name;
        // Nothing beyond the NUL, and never beyond buf[maxlen].
        size_t untouched = c.expected.size() > (size_t)c.maxlen + 1 ? c.expected.size()
                                                                     : (size_t)c.maxlen + 1;
        // With maxlen 19 this covers indices 20 to 63, as the reply and its NUL may take buf[0] to
        // buf[19].
        for (size_t i = untouched; i < sizeof buf; i++)
            ASSERT_EQ(buf[i], 0x55) << c.name << " index " << i;
        std::string left;
        for (const auto& r : fake::driver.rx)
            left.push_back((char)r.byte);
        EXPECT_EQ(left, c.left) << c.name;
    }
}

// A query takes only a reply with its own letters: a late reply to an
// earlier query, or the reply to one typed by hand, is passed over whole.
TEST_F(Comm, AQueryTakesOnlyTheReplyWithItsOwnLetters)
{
    struct Case {
        const char* name;
        const char* letters;
        std::string rx;
        int16_t result;
        std::string expected;
        std::string left;
    };
    // An ESC inside a foreign frame starts a new frame, otherwise the E?F reply behind the broken
    // ?V would be lost with it. In the short frame the ';' comes where the V is expected, which
    // ends that frame, and the search goes on at the next ESC. A foreign reply alone is consumed
    // and the wait then runs into its limit.
    const Case cases[] = {
        {"a late ?V before T?P's own", "T?P", "\x1b?V1.23;\x1bT?P5,3;X", 1, "\x1bT?P5,3;", "X"},
        {"another query's frame cut short by the next ESC", "E?F", "\x1b?V1.2\x1b" "E?F28672;", 1,
         "\x1b" "E?F28672;", ""},
        {"a frame shorter than the letters", "?V", "\x1b?;\x1b?V1.0;", 1, "\x1b?V1.0;", ""},
        {"only another query's reply: no answer", "T?P", "\x1b?V1.23;", 0, "", ""},
        {"no letters take any frame", nullptr, "\x1b?V1.23;", 1, "\x1b?V1.23;", ""},
    };
    for (const Case& c : cases) {
        fake::reset();
        fake::receive(c.rx);
        // maxlen 19 needs 20 bytes, the last one for the NUL.
        char buf[20];
        EXPECT_EQ(waitCommESCFor(c.letters, buf, ';', 19), c.result) << c.name;
        EXPECT_EQ(commTimedOut(), c.result ? 0 : 1) << c.name;
        if (c.result) {
            EXPECT_STREQ(buf, c.expected.c_str()) << c.name;
        }
        std::string left;
        for (const auto& r : fake::driver.rx)
            left.push_back((char)r.byte);
        EXPECT_EQ(left, c.left) << c.name;
    }
}

TEST_F(Comm, MaxlenBelowOneReadsNothingAndLeavesBufAlone)
{
    // With no room for even one byte the wait returns 1 at once, without polling the driver. It
    // does not write a NUL either, unlike a wait that times out, so a caller must not read buf as
    // a string afterwards.
    for (int16_t maxlen : {0, -1, INT16_MIN}) {
        fake::reset();
        fake::receive("\x1b?V1;");
        char buf[4] = {'a', 'b', 'c', 'd'};
        EXPECT_EQ(waitCommESC(buf, ';', maxlen), 1);
        EXPECT_EQ(std::string(buf, 4), "abcd") << maxlen;
        EXPECT_EQ(fake::driver.inPolls, 0) << maxlen;
        EXPECT_EQ(fake::driver.rx.size(), 5u) << maxlen;
    }
}

// ---- waiting for ACK or NAK ----------------------------------------------

TEST_F(Comm, AckWaitPassesOverAQueryReplyAndStopsAtTheFirstAnswer)
{
    // The first ACK or NAK decides, and what follows it stays queued for the next wait, hence one
    // byte left in the last two rows. The last text needs its length of 11 because a NUL stands
    // between the reply and the NAK.
    const struct {
        const char* name;
        std::string rx;
        int16_t result;
        size_t left;
    } cases[] = {
        {"ACK", "\x06", 1, 0},
        {"NAK", "\x15", 0, 0},
        {"query reply before ACK", "\x1b?V1.0;\x06\x15", 1, 1},
        {"query reply before NAK", std::string("\x1bT?P1,1;\0\x15\x06", 11), 0, 1},
    };
    for (const auto& c : cases) {
        fake::reset();
        fake::receive(c.rx, 30, 7);
        EXPECT_EQ(waitCommAck(), c.result) << c.name;
        // A NAK and a timeout both return 0; only this flag tells them apart.
        EXPECT_EQ(commTimedOut(), 0) << c.name;
        EXPECT_EQ(fake::driver.rx.size(), c.left) << c.name;
    }
}

// ---- bounded waits -------------------------------------------------------
// The fake clock moves 1 ms per reading, so polls and milliseconds match.

TEST_F(Comm, SilentDisplayEndsEachWaitAfterItsLimit)
{
    char buf[20];
    memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(waitCommESC(buf, ';', 19), 0);
    EXPECT_EQ(commTimedOut(), 1);
    // Even without an answer buf becomes an empty string, so a caller that prints it finds no old
    // contents.
    EXPECT_EQ(buf[0], '\0');
    EXPECT_GE(fake::platform.now, (uint32_t)COMM_REPLY_TIMEOUT_MS);
    EXPECT_LE(fake::platform.now, (uint32_t)COMM_REPLY_TIMEOUT_MS + 10);

    fake::reset();
    EXPECT_EQ(waitCommAck(), 0);
    EXPECT_EQ(commTimedOut(), 1);
    EXPECT_GE(fake::platform.now, (uint32_t)COMM_ACK_TIMEOUT_MS);
    EXPECT_LE(fake::platform.now, (uint32_t)COMM_ACK_TIMEOUT_MS + 10);
}

TEST_F(Comm, AnswersJustInsideTheLimitCountAndClearTheFlag)
{
    waitCommAck();  // leaves the flag set
    ASSERT_EQ(commTimedOut(), 1);

    fake::reset();
    // The answer comes 100 ms before the limit and must still be accepted.
    fake::receive("\x06", COMM_ACK_TIMEOUT_MS - 100);
    EXPECT_EQ(waitCommAck(), 1);
    EXPECT_EQ(commTimedOut(), 0);

    fake::reset();
    fake::receive("\x1b?V1;", COMM_REPLY_TIMEOUT_MS - 100);
    char buf[20];
    EXPECT_EQ(waitCommESC(buf, ';', 19), 1);
    EXPECT_STREQ(buf, "\x1b?V1;");
}

TEST_F(Comm, ReplyCutOffMidwayKeepsWhatCameNulTerminated)
{
    fake::receive("\x1b?V1.");
    char buf[20];
    memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(waitCommESC(buf, ';', 19), 0);
    EXPECT_EQ(commTimedOut(), 1);
    // The five bytes that came are followed by a NUL at index 5. The wait reports failure all the
    // same, since the terminator never arrived.
    EXPECT_EQ(std::string(buf, 6), std::string("\x1b?V1.\0", 6));
}

TEST_F(Comm, EndlessStreamWithoutTheAwaitedByteStillEnds)
{
    // Before the ESC, inside the reply, and instead of ACK or NAK.
    // The fake clock only moves when it is read, so a stream that is never
    // looked away from would seem to take no time: the wait must end with
    // the stream still running.
    fake::receive(std::string(3 * COMM_REPLY_TIMEOUT_MS, 'j'));
    char buf[20];
    EXPECT_EQ(waitCommESC(buf, ';', 19), 0);
    EXPECT_LE(fake::platform.now, (uint32_t)COMM_REPLY_TIMEOUT_MS + 10);
    EXPECT_FALSE(fake::driver.rx.empty());

    fake::reset();
    fake::receive("\x1b" + std::string(3 * COMM_REPLY_TIMEOUT_MS, 'j'));
    EXPECT_EQ(waitCommESC(buf, ';', 19), 0);
    EXPECT_LE(fake::platform.now, (uint32_t)COMM_REPLY_TIMEOUT_MS + 10);
    EXPECT_FALSE(fake::driver.rx.empty());
    // The reply filled buf to maxlen, ESC and 18 more bytes, and the NUL sits at index 19. The
    // flood behind it was read without being stored.
    EXPECT_EQ(std::string(buf, 20), "\x1b" + std::string(18, 'j') + std::string(1, '\0'));

    fake::reset();
    fake::receive(std::string(3 * COMM_ACK_TIMEOUT_MS, 'j'));
    EXPECT_EQ(waitCommAck(), 0);
    EXPECT_EQ(commTimedOut(), 1);
    EXPECT_LE(fake::platform.now, (uint32_t)COMM_ACK_TIMEOUT_MS + 10);
    EXPECT_FALSE(fake::driver.rx.empty());
}

TEST_F(Comm, LimitHoldsAcrossTheClocksWrap)
{
    // 501 ms after this value the 32-bit clock reads 0. A wait that compared the clock with a
    // precomputed end time would go wrong here, because that end would be a smaller number than
    // the start.
    fake::platform.now = 0xFFFFFFFFu - 500;
    char buf[20];
    EXPECT_EQ(waitCommESC(buf, ';', 19), 0);
    // Unsigned subtraction gives the elapsed time across the wrap as well.
    uint32_t waited = fake::platform.now - (0xFFFFFFFFu - 500);
    EXPECT_GE(waited, (uint32_t)COMM_REPLY_TIMEOUT_MS);
    EXPECT_LE(waited, (uint32_t)COMM_REPLY_TIMEOUT_MS + 10);
}

TEST_F(Comm, BytesStillQueuedForTheDisplayExtendTheLimit)
{
    // A full transmit ring takes over four seconds to leave at 19200 baud.
    const int queued = ASYNC_RING_SIZE - 1;
    const uint32_t lineMs = commLineMs(queued);
    EXPECT_EQ(lineMs, 4269u);

    fake::driver.txQueued = queued;
    // With nothing draining, the queue stays full for as long as the wait looks at it.
    fake::driver.txDrainPerStat = 0;
    // The reply comes 3000 ms after the usual limit but within the 4269 ms added for the queued
    // bytes, so it counts only if the limit was extended.
    fake::receive("\x1b?V1;", COMM_REPLY_TIMEOUT_MS + 3000);
    char buf[20];
    EXPECT_EQ(waitCommESC(buf, ';', 19), 1);
    EXPECT_STREQ(buf, "\x1b?V1;");

    fake::reset();
    fake::driver.txQueued = queued;
    fake::driver.txDrainPerStat = 0;
    EXPECT_EQ(waitCommAck(), 0);
    EXPECT_GE(fake::platform.now, COMM_ACK_TIMEOUT_MS + lineMs);
    // The extension is bounded: although the queue never shrinks, the line time is granted once
    // and not again at each poll.
    EXPECT_LE(fake::platform.now, COMM_ACK_TIMEOUT_MS + lineMs + 10);
}

TEST_F(Comm, LineTimeRoundsUp)
{
    // A byte takes ten bits on the line, so 19200 baud carries 1920 bytes a second: 192 bytes take
    // exactly 100 ms, and 193 take 100.52, which becomes 101. Rounding up keeps a limit built on
    // this from ending before the last byte is out. A negative count takes no time.
    EXPECT_EQ(commLineMs(0), 0u);
    EXPECT_EQ(commLineMs(-3), 0u);
    EXPECT_EQ(commLineMs(1), 1u);     // 0.52 ms
    EXPECT_EQ(commLineMs(192), 100u);  // exactly 100 ms
    EXPECT_EQ(commLineMs(193), 101u);
}

// ---- draining before the end ---------------------------------------------

// The wait for the last bytes goes on for as long as bytes leave the UART,
// however slowly; it gives up only once none has left for the stall time,
// and then counts what is still queued, the UART's own registers included.
TEST_F(Comm, SentWaitsWhileBytesLeaveAndCountsWhatNeverDid)
{
    const uint32_t stall = COMM_DRAIN_STALL_MS;
    // In the last two rows the line status adds to the ring's count: 0x20 stands for one byte
    // still in the shift register, and 0x00 for a second one waiting behind it, so 3 queued bytes
    // make 5 unsent. In the slow row each byte that leaves starts the stall time afresh, which
    // lets the wait last 100 * 100 ms and still end with nothing unsent.
    const struct {
        const char* name;
        int queued;
        int drainPerStat;
        uint32_t msPerByte;
        uint16_t lsr;
        int16_t unsent;
        uint32_t took;  // on the platform's clock, give or take a few looks
    } cases[] = {
        {"a ring that drains", 20, 1, 0, 0x60, 0, 0},
        // Five times the stall time in all, a byte every tenth of a second.
        {"a line far below its rate", 100, 0, 100, 0x60, 0, 100 * 100},
        {"a transmitter that takes nothing", 1000, 0, 0, 0x60, 1000, stall},
        {"the last byte never leaves the shift register", 0, 0, 0, 0x20, 1, stall},
        {"a byte held behind one in the shift register", 3, 0, 0, 0x00, 5, stall},
    };
    for (const auto& c : cases) {
        fake::reset();
        fake::driver.txQueued = c.queued;
        fake::driver.txDrainPerStat = c.drainPerStat;
        fake::driver.txMsPerByte = c.msPerByte;
        fake::driver.lsr = c.lsr;
        EXPECT_EQ(waitCommSent(), c.unsent) << c.name;
        EXPECT_GE(fake::platform.now, c.took) << c.name;
        EXPECT_LE(fake::platform.now, c.took + 50) << c.name;
    }
}

// A wait leaves the processor to the interrupts between two polls: each of
// the three idles about once per poll (the fake clock moves 1 ms a poll).
TEST_F(Comm, EveryWaitIdlesBetweenItsPolls)
{
    char buf[20];
    // Half the limit in milliseconds is asked for as the number of idle calls, which leaves room
    // for clock readings that are not polls. A wait that spun without idling would stay far below
    // it.
    const struct {
        const char* name;
        std::function<void()> wait;
        int atLeast;
    } cases[] = {
        {"reply", [&] { waitCommESC(buf, ';', 19); }, COMM_REPLY_TIMEOUT_MS / 2},
        {"reply after a partial frame", [&] { fake::receive("\x1b?V1"); waitCommESC(buf, ';', 19); },
         COMM_REPLY_TIMEOUT_MS / 2},
        {"acknowledge", [] { waitCommAck(); }, COMM_ACK_TIMEOUT_MS / 2},
        {"last bytes", [] {
             // The driver is set up inside the function because the loop resets the fakes just
             // before calling it.
             fake::driver.txQueued = 10;
             fake::driver.txDrainPerStat = 0;
             waitCommSent();
         },
         COMM_DRAIN_STALL_MS / 2},
    };
    for (const auto& c : cases) {
        fake::reset();
        c.wait();
        EXPECT_GE(fake::platform.idles, c.atLeast) << c.name;
    }
}

}  // namespace
