/*
 * Checks console output end to end: text in the PC's code page 437 goes into a ConsoleOut on a
 * real pipe or pseudo-terminal, and what comes out at the other end is compared byte for byte.
 * Some cases set LC_ALL and let forFd choose encoding and buffering; the others pass both in, so
 * that conversion, buffering and failure are tested apart from that choice. The Pipe fixture reads
 * without blocking, which lets a test assert that nothing has been sent yet. SlowReader adds a
 * thread that drains the pipe while the test writes more than a pipe holds.
 */
#include "platform/linux/console_out.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/cp437.h"

namespace plat {
namespace {

using Encoding = ConsoleOut::Encoding;
using Buffering = ConsoleOut::Buffering;

// Sets LC_ALL for one test and puts the old value back.
class ScopedLocaleEnv {
public:
    explicit ScopedLocaleEnv(const char* value) {
        // Copied into a string, because the pointer from getenv may no longer be valid once setenv
        // has run.
        if (const char* old = std::getenv("LC_ALL")) old_ = old;
        ::setenv("LC_ALL", value, 1);
    }
    ~ScopedLocaleEnv() {
        if (old_)
            ::setenv("LC_ALL", old_->c_str(), 1);
        else
            ::unsetenv("LC_ALL");
    }

private:
    // Empty when LC_ALL was not set at all, so that the destructor removes it again instead of
    // leaving it set to an empty string.
    std::optional<std::string> old_;
};

TEST(Locale, DecidesByTheEnvironmentsCharacterSet) {
    {
        ScopedLocaleEnv env("C.UTF-8");
        EXPECT_TRUE(localeIsUtf8());
    }
    {
        ScopedLocaleEnv env("C");
        EXPECT_FALSE(localeIsUtf8());
    }
    {
        // A name that is not expected to match an installed locale counts as "not UTF-8", not as
        // an error.
        ScopedLocaleEnv env("no_SUCH.locale");
        EXPECT_FALSE(localeIsUtf8());
    }
}

// A terminal gets its output at once, and outside UTF-8 in the harmless
// form; a pipe (or a file) gets it in blocks, and the program's own bytes.
TEST(ConsoleOutFor, TerminalIsUnbufferedAnythingElseFullyBuffered) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    struct Row {
        const char* locale;
        int fd;
        Encoding encoding;
        Buffering buffering;
    };
    const Row rows[] = {
        {"C.UTF-8", slave, Encoding::kUtf8, Buffering::kNone},
        {"C.UTF-8", fds[1], Encoding::kUtf8, Buffering::kFull},
        {"C", slave, Encoding::kEightBit, Buffering::kNone},
        {"C", fds[1], Encoding::kCp437, Buffering::kFull},
    };
    for (const Row& row : rows) {
        // Has to stand before forFd, which takes its encoding from the environment. In the rows
        // the buffering follows the descriptor alone, while the encoding outside UTF-8 depends on
        // both.
        ScopedLocaleEnv env(row.locale);
        ConsoleOut out = ConsoleOut::forFd(row.fd);
        EXPECT_EQ(out.encoding(), row.encoding) << row.locale << (row.fd == slave ? " terminal" : " pipe");
        EXPECT_EQ(out.buffering(), row.buffering) << row.locale << (row.fd == slave ? " terminal" : " pipe");
    }
    for (int fd : {master, slave, fds[0], fds[1]}) ::close(fd);
}

TEST(VisibleBytes, ControlBytesInCaretNotation) {
    EXPECT_EQ(visibleBytes("\x1bV1.23;"), "^[V1.23;");
    // The length is given because the text starts with a zero byte, at which a plain C string
    // would end. The caret form is the byte with bit 0x40 flipped: 0x01 gives 0x41 'A', 0x1F gives
    // 0x5F '_', 0x7F gives 0x3F '?'.
    EXPECT_EQ(visibleBytes(std::string("\0\x01\x06\x15\x1f\x7f", 6)), "^@^A^F^U^_^?");
    EXPECT_EQ(visibleBytes("\r\n\b\t"), "^M^J^H^I");
    // Bytes from 0x80 up and a caret in the text itself pass unchanged. The literal is split
    // because "\xE1e" would be read as one longer hex escape.
    EXPECT_EQ(visibleBytes("Gr\x81\xE1" "e ^ ~ \xFF"), "Gr\x81\xE1" "e ^ ~ \xFF");
}

class Pipe : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(fds_), 0);
        ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    }
    void TearDown() override {
        ::close(fds_[0]);
        // Negative when SlowReader::finishReading has closed it already; a second close could hit
        // a descriptor that has been reused since.
        if (fds_[1] >= 0) ::close(fds_[1]);
    }
    int writeEnd() const { return fds_[1]; }
    int readEnd() const { return fds_[0]; }

    // Everything that has arrived so far.
    std::string arrived() {
        // Reading takes the bytes out of the pipe, so each call returns only what came since the
        // last one. On an empty pipe read fails at once, as the read end is non-blocking, and the
        // result is an empty string.
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
        return s;
    }

    int fds_[2] = {-1, -1};
};

TEST_F(Pipe, Utf8LocaleGetsTheTextsAsUtf8) {
    ConsoleOut out(writeEnd(), Encoding::kUtf8, Buffering::kNone);
    EXPECT_TRUE(out.write("Ung\x81ltiger Parameter: x\n"));
    EXPECT_TRUE(out.write("\b \b\x84\x94\x9A\xE1\xC9\xCD\xBB"));
    EXPECT_EQ(arrived(), "Ungültiger Parameter: x\n\b \bäöÜß╔═╗");
}

TEST_F(Pipe, OtherLocalesGetTheBytesUnchangedButTheC1Range) {
    ConsoleOut out(writeEnd(), Encoding::kEightBit, Buffering::kNone);
    EXPECT_TRUE(out.write("Ung\x81ltiger\n\xC9\xCD\xBB\b\x1b[1m\xA0\xFF"));
    // 0x9B is the one-byte form of ESC [, so followed by "2J" it could clear a terminal's screen.
    // It must therefore arrive as the four characters \x9B.
    EXPECT_TRUE(out.write("Antwort: \x9B" "2J\n"));
    EXPECT_EQ(arrived(), "Ungueltiger\n\xC9\xCD\xBB\b\x1b[1m\xA0\xFF" "Antwort: \\x9B2J\n");
}

// Every byte of the C1 range, through each output: a UTF-8 locale gets the
// PC's character; a terminal of any other locale never a raw byte 0x80-0x9F
// (the German spelling of an umlaut or the byte's code); a pipe of such a
// locale the byte itself.
TEST(ConsoleOutLocales, C1BytesReachOnlyAPipeRaw) {
    struct Row {
        uint8_t byte;
        const char* utf8;
        const char* terminal;
    };
    const Row rows[] = {
        {0x80, "Ç", "\\x80"}, {0x81, "ü", "ue"},     {0x82, "é", "\\x82"}, {0x83, "â", "\\x83"},
        {0x84, "ä", "ae"},     {0x85, "à", "\\x85"}, {0x86, "å", "\\x86"}, {0x87, "ç", "\\x87"},
        {0x88, "ê", "\\x88"}, {0x89, "ë", "\\x89"}, {0x8A, "è", "\\x8A"}, {0x8B, "ï", "\\x8B"},
        {0x8C, "î", "\\x8C"}, {0x8D, "ì", "\\x8D"}, {0x8E, "Ä", "Ae"},     {0x8F, "Å", "\\x8F"},
        {0x90, "É", "\\x90"}, {0x91, "æ", "\\x91"}, {0x92, "Æ", "\\x92"}, {0x93, "ô", "\\x93"},
        {0x94, "ö", "oe"},     {0x95, "ò", "\\x95"}, {0x96, "û", "\\x96"}, {0x97, "ù", "\\x97"},
        {0x98, "ÿ", "\\x98"}, {0x99, "Ö", "Oe"},     {0x9A, "Ü", "Ue"},     {0x9B, "¢", "\\x9B"},
        {0x9C, "£", "\\x9C"}, {0x9D, "¥", "\\x9D"}, {0x9E, "₧", "\\x9E"}, {0x9F, "ƒ", "\\x9F"},
        // Neighbours that stay as they are outside UTF-8.
        {0x7F, "\x7F", "\x7F"}, {0xA0, "á", "\xA0"}, {0xE1, "ß", "\xE1"},
    };
    enum class To { kPipe, kTerminal };
    const std::pair<const char*, To> outputs[] = {{"C.UTF-8", To::kPipe}, {"C", To::kTerminal}, {"C", To::kPipe}};
    for (const auto& [locale, to] : outputs) {
        ScopedLocaleEnv env(locale);
        // For both kinds fds[0] is the end to read and fds[1] the end to write: openpty fills in
        // the master first, then the slave.
        int fds[2];
        if (to == To::kPipe)
            ASSERT_EQ(::pipe(fds), 0);
        else
            ASSERT_EQ(::openpty(&fds[0], &fds[1], nullptr, nullptr, nullptr), 0);
        const char* what = to == To::kPipe ? "pipe" : "terminal";
        std::string expected;
        {
            // Lives in its own block because a pipe is fully buffered: the destructor sends what
            // is still held, before reading starts. With 35 rows of at most 6 bytes each, the text
            // fits in the kernel's buffer without a reader.
            ConsoleOut out = ConsoleOut::forFd(fds[1]);
            for (const Row& row : rows) {
                const std::string text = "[" + std::string(1, static_cast<char>(row.byte)) + "]";
                if (out.encoding() == Encoding::kUtf8)
                    expected += "[" + std::string(row.utf8) + "]";
                else if (to == To::kTerminal)
                    expected += "[" + std::string(row.terminal) + "]";
                else
                    expected += text;
                out.write(text);
            }
        }
        std::string got;
        char buf[4096];
        pollfd p{fds[0], POLLIN, 0};
        // Output may come in several pieces. The loop stops once the expected length is there, so
        // only missing output costs the 5 s wait.
        while (got.size() < expected.size() && ::poll(&p, 1, 5000) > 0) {
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        ::close(fds[0]);
        ::close(fds[1]);
        EXPECT_EQ(got, expected) << locale << " " << what;
        if (to == To::kTerminal) {
            // Looks at the raw bytes independently of the table above. The cast matters where char
            // is signed: 0x9F would be -97 there and the comparison would never hold.
            for (char c : got) EXPECT_FALSE(static_cast<uint8_t>(c) >= 0x80 && static_cast<uint8_t>(c) <= 0x9F) << "raw C1 byte";
        }
    }
}

TEST_F(Pipe, UnbufferedWritesAtOnce) {
    ConsoleOut out(writeEnd(), Encoding::kUtf8, Buffering::kNone);
    out.write("Warte auf Antwort... ");
    EXPECT_EQ(arrived(), "Warte auf Antwort... ");
}

TEST_F(Pipe, FullyBufferedWritesOnFlushWhenFullAndAtTheEnd) {
    {
        // With 16 bytes of room, the first 10 are held; 10 + 10 = 20 is too many, so the first ten
        // go out; 10 + 6 = 16 fills it exactly and everything goes out without a flush.
        ConsoleOut out(writeEnd(), Encoding::kUtf8, Buffering::kFull, 16);
        out.write("0123456789");
        EXPECT_EQ(arrived(), "");
        out.write("abcdefghij");  // would not fit: what came before goes out
        EXPECT_EQ(arrived(), "0123456789");
        out.write("\x81\x81\x81");  // six bytes once in UTF-8: the buffer is full
        EXPECT_EQ(arrived(), "abcdefghijüüü");
        out.write("klm");
        EXPECT_EQ(arrived(), "");
        out.flush();
        EXPECT_EQ(arrived(), "klm");
        out.write("the longest text of them all");  // larger than the buffer
        EXPECT_EQ(arrived(), "the longest text of them all");
        // Still in the buffer when the block ends, so only the destructor can send it.
        out.write("end\n");
    }
    EXPECT_EQ(arrived(), "end\n");
}

TEST_F(Pipe, WriteToAClosedReaderFails) {
    struct sigaction ignore{}, old{};
    // By default SIGPIPE would end the whole test process. Ignored, it lets the write fail with
    // EPIPE, which has to come back as false.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    ::close(fds_[0]);
    fds_[0] = ::open("/dev/null", O_RDONLY);  // for TearDown
    ConsoleOut out(writeEnd(), Encoding::kUtf8, Buffering::kNone);
    EXPECT_FALSE(out.write("x"));
    ::sigaction(SIGPIPE, &old, nullptr);
}

// The end's flush never waits on a reader that has stopped: a full pipe
// (blocking, as standard output is) keeps the text out and the call returns
// in its time; a pipe with room takes it all.
TEST_F(Pipe, BoundedFlushGivesUpOnAFullPipe) {
    // The limit is a point in time, not a duration, so it is computed anew just before each flush.
    const auto inTime = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(200); };
    {
        ConsoleOut out(writeEnd(), Encoding::kCp437, Buffering::kFull);
        out.write("fits");
        out.limitWaitsTo(inTime());
        EXPECT_TRUE(out.flush());
        EXPECT_EQ(arrived(), "fits");
    }
    ::fcntl(writeEnd(), F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    // Fills the pipe to the end. The write end is non-blocking only for this loop, so that the
    // last write fails instead of hanging; the flag is cleared again before the flush under test.
    while (::write(writeEnd(), block.data(), block.size()) > 0) {
    }
    ::fcntl(writeEnd(), F_SETFL, 0);
    ConsoleOut out(writeEnd(), Encoding::kCp437, Buffering::kFull);
    out.write("lost");
    const auto start = std::chrono::steady_clock::now();
    out.limitWaitsTo(inTime());
    EXPECT_FALSE(out.flush());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(out.droppedAtDeadline());
    // The four bytes of "lost", none of which found room.
    EXPECT_EQ(out.lost(), 4u);
    EXPECT_TRUE(out.flush()) << "what could not go out was dropped, not kept for later";
}

// A big text through a pipe that takes it in pieces: everything arrives, in
// order, whether the pieces come from a full non-blocking pipe or from a
// signal interrupting a blocked write.
class SlowReader : public Pipe {
protected:
    std::string bigText() {
        std::string text;
        // The running number makes each line different, so that a lost, repeated or swapped piece
        // changes the text. The three umlauts have the conversion change its length as well.
        for (int i = 0; text.size() < 600000; ++i) text += "Zeile " + std::to_string(i) + " \x81\x84\x94\n";
        return text;
    }
    void startReading() {
        // The thread collects into its own string and hands it over at its end; received_ may be
        // read only after the join.
        reader_ = std::thread([this] {
            std::string got;
            char buf[1000];
            for (;;) {
                const ssize_t n = ::read(readEnd(), buf, sizeof buf);
                if (n > 0) {
                    got.append(buf, static_cast<size_t>(n));
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                } else if (n == 0) {
                    break;
                } else {
                    // A negative result is normally just an empty pipe, since the read end is
                    // non-blocking, so it tries again. Only 0, with the write end closed, ends the
                    // loop.
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
            received_ = std::move(got);
        });
    }
    // Closing the write end comes first: it gives the reader its end of file, without which the
    // join would never return. Each test that calls startReading must get here, because destroying
    // a thread that is still joinable terminates the process.
    std::string finishReading() {
        ::close(fds_[1]);
        fds_[1] = -1;
        reader_.join();
        return received_;
    }

    std::thread reader_;
    std::string received_;
};

TEST_F(SlowReader, NonBlockingPipeTakesPartialWrites) {
    ::fcntl(writeEnd(), F_SETFL, O_NONBLOCK);
    // Must run before the write: 600000 bytes are more than the pipe holds, and nothing else makes
    // room.
    startReading();
    const std::string text = bigText();
    {
        ConsoleOut out(writeEnd(), Encoding::kEightBit, Buffering::kNone);
        EXPECT_TRUE(out.write(text));
    }
    // Compared inside EXPECT_TRUE so that a failure does not print both huge texts.
    EXPECT_TRUE(finishReading() == eightBitFromCp437(text));
}

// Empty, but needed: an ignored signal would not interrupt a blocked write, a handled one does.
void onSignal(int) {}

TEST_F(SlowReader, InterruptedWritesGoOn) {
    struct sigaction action{}, old{};
    action.sa_handler = onSignal;  // no SA_RESTART: a blocked write returns
    ::sigaction(SIGUSR1, &action, &old);
    std::atomic<bool> done{false};
    // The signals go to this thread, the one that writes; sent to the process as a whole, they
    // could land on the reader instead.
    const pthread_t writer = ::pthread_self();
    std::thread interrupter([&] {
        while (!done) {
            ::pthread_kill(writer, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    startReading();
    const std::string text = bigText();
    {
        ConsoleOut out(writeEnd(), Encoding::kUtf8, Buffering::kNone);
        EXPECT_TRUE(out.write(text));
    }
    // The interrupter has to be finished before the old action returns, since a late SIGUSR1 would
    // by default end the process.
    done = true;
    interrupter.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_TRUE(finishReading() == utf8FromCp437(text));
}

}  // namespace
}  // namespace plat
