#include "platform/linux/console_out.h"

#include <fcntl.h>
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
        ScopedLocaleEnv env("no_SUCH.locale");
        EXPECT_FALSE(localeIsUtf8());
    }
}

TEST(ConsoleOutFor, TerminalIsUnbufferedAnythingElseFullyBuffered) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        ScopedLocaleEnv env("C.UTF-8");
        ConsoleOut terminal = ConsoleOut::forFd(slave);
        EXPECT_EQ(terminal.buffering(), Buffering::kNone);
        EXPECT_EQ(terminal.encoding(), Encoding::kUtf8);
    }
    {
        ScopedLocaleEnv env("C");
        ConsoleOut pipe = ConsoleOut::forFd(fds[1]);
        EXPECT_EQ(pipe.buffering(), Buffering::kFull);
        EXPECT_EQ(pipe.encoding(), Encoding::kUnchanged);
    }
    for (int fd : {master, slave, fds[0], fds[1]}) ::close(fd);
}

TEST(VisibleBytes, ControlBytesInCaretNotation) {
    EXPECT_EQ(visibleBytes("\x1bV1.23;"), "^[V1.23;");
    EXPECT_EQ(visibleBytes(std::string("\0\x01\x06\x15\x1f\x7f", 6)), "^@^A^F^U^_^?");
    EXPECT_EQ(visibleBytes("\r\n\b\t"), "^M^J^H^I");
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
        if (fds_[1] >= 0) ::close(fds_[1]);
    }
    int writeEnd() const { return fds_[1]; }
    int readEnd() const { return fds_[0]; }

    // Everything that has arrived so far.
    std::string arrived() {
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

TEST_F(Pipe, OtherLocalesGetTheBytesUnchanged) {
    ConsoleOut out(writeEnd(), Encoding::kUnchanged, Buffering::kNone);
    const std::string text = "Ung\x81ltiger\n\xC9\xCD\xBB\b";
    EXPECT_TRUE(out.write(text));
    EXPECT_EQ(arrived(), text);
}

TEST_F(Pipe, UnbufferedWritesAtOnce) {
    ConsoleOut out(writeEnd(), Encoding::kUtf8, Buffering::kNone);
    out.write("Warte auf Antwort... ");
    EXPECT_EQ(arrived(), "Warte auf Antwort... ");
}

TEST_F(Pipe, FullyBufferedWritesOnFlushWhenFullAndAtTheEnd) {
    {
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
        out.write("end\n");
    }
    EXPECT_EQ(arrived(), "end\n");
}

TEST_F(Pipe, WriteToAClosedReaderFails) {
    struct sigaction ignore{}, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    ::close(fds_[0]);
    fds_[0] = ::open("/dev/null", O_RDONLY);  // for TearDown
    ConsoleOut out(writeEnd(), Encoding::kUtf8, Buffering::kNone);
    EXPECT_FALSE(out.write("x"));
    ::sigaction(SIGPIPE, &old, nullptr);
}

// A big text through a pipe that takes it in pieces: everything arrives, in
// order, whether the pieces come from a full non-blocking pipe or from a
// signal interrupting a blocked write.
class SlowReader : public Pipe {
protected:
    std::string bigText() {
        std::string text;
        for (int i = 0; text.size() < 600000; ++i) text += "Zeile " + std::to_string(i) + " \x81\x84\x94\n";
        return text;
    }
    void startReading() {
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
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
            received_ = std::move(got);
        });
    }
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
    startReading();
    const std::string text = bigText();
    {
        ConsoleOut out(writeEnd(), Encoding::kUnchanged, Buffering::kNone);
        EXPECT_TRUE(out.write(text));
    }
    EXPECT_TRUE(finishReading() == text);
}

void onSignal(int) {}

TEST_F(SlowReader, InterruptedWritesGoOn) {
    struct sigaction action{}, old{};
    action.sa_handler = onSignal;  // no SA_RESTART: a blocked write returns
    ::sigaction(SIGUSR1, &action, &old);
    std::atomic<bool> done{false};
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
    done = true;
    interrupter.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_TRUE(finishReading() == utf8FromCp437(text));
}

}  // namespace
}  // namespace plat
