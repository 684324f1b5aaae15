#include "platform/linux/console_in.h"
#include "platform/linux/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace plat {
namespace {

using namespace std::string_literals;

// A terminal of our own: the test types into the master, the console reads
// the slave.
class Pty : public testing::Test {
protected:
    void SetUp() override {
        alarm(60);  // a read that never returns fails the test instead of stalling the run
        ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(::tcgetattr(slave_, &original_), 0);
    }
    void TearDown() override {
        if (master_ >= 0) ::close(master_);
        ::close(slave_);
        alarm(0);
    }

    void type(const std::string& bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void hangUp() {
        ::close(master_);
        master_ = -1;
    }
    // What the terminal has shown since the last look, waiting up to `wait`
    // for the first of it.
    std::string shown(std::chrono::milliseconds wait) {
        std::string s;
        pollfd p{master_, POLLIN, 0};
        while (::poll(&p, 1, s.empty() ? static_cast<int>(wait.count()) : 0) > 0) {
            char buf[256];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            s.append(buf, static_cast<size_t>(n));
        }
        return s;
    }
    termios current() {
        termios t{};
        ::tcgetattr(slave_, &t);
        return t;
    }
    void expectOriginalMode() {
        const termios now = current();
        EXPECT_EQ(now.c_iflag, original_.c_iflag);
        EXPECT_EQ(now.c_oflag, original_.c_oflag);
        EXPECT_EQ(now.c_lflag, original_.c_lflag);
        EXPECT_EQ(now.c_cc[VMIN], original_.c_cc[VMIN]);
        EXPECT_EQ(now.c_cc[VTIME], original_.c_cc[VTIME]);
    }

    int master_ = -1;
    int slave_ = -1;
    termios original_{};
};

TEST_F(Pty, RawModeWhileReadingAndTheOldModeAfter) {
    ASSERT_TRUE(original_.c_lflag & ECHO) << "a new terminal echoes; the checks below rely on it";
    {
        ConsoleIn in(slave_, true);
        ASSERT_TRUE(in.isTerminal());
        ASSERT_TRUE(in.rawModeSet());
        const termios raw = current();
        EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | ISIG));
        EXPECT_FALSE(raw.c_iflag & ICRNL);
        EXPECT_TRUE(raw.c_oflag & OPOST);
        EXPECT_EQ(raw.c_cc[VMIN], 1);
        EXPECT_EQ(raw.c_cc[VTIME], 0);

        type("ab\r\x03");
        EXPECT_EQ(in.readKey(), 'a');
        EXPECT_EQ(in.readKey(), 'b');
        EXPECT_EQ(in.readKey(), '\r');
        EXPECT_EQ(in.readKey(), 0x03) << "Ctrl+C is a key, not a signal";
        EXPECT_EQ(shown(std::chrono::milliseconds(200)), std::string(kBracketedPasteOn))
            << "typed keys were echoed, or paste is not marked";
    }
    expectOriginalMode();
    EXPECT_EQ(shown(std::chrono::seconds(5)), std::string(kBracketedPasteOff)) << "paste left marked";
    type("q");
    EXPECT_EQ(shown(std::chrono::seconds(5)), "q") << "the restored terminal echoes again";
}

TEST_F(Pty, FunctionKeysAndUmlautsBecomePcKeys) {
    ConsoleIn in(slave_, true);
    type("\033[15~\xC3\xBC\033[1;5D");
    for (int expected : {0x00, 0x3F, 0x81, 0xE0, 0x73}) EXPECT_EQ(in.readKey(), expected);
}

// A paste that arrives in several writes stays one paste across pauses
// longer than an Esc's.
TEST_F(Pty, PasteSplitAcrossWritesStaysText) {
    ConsoleIn in(slave_, true);
    type("\033[200~\033T");
    std::this_thread::sleep_for(ConsoleIn::kEscapePause * 4);
    type("H\033[201~\033OP");
    for (int expected : {0x1B, 0x54, 0x48, 0x00, 0x3B}) EXPECT_EQ(in.readKey(), expected);
}

TEST_F(Pty, LoneEscAfterThePause) {
    ConsoleIn in(slave_, true);
    type("\033");
    EXPECT_EQ(in.readKey(), 0x1B);
    type("\033\033[A");
    for (int expected : {0x1B, 0xE0, 0x48}) EXPECT_EQ(in.readKey(), expected);
}

TEST_F(Pty, HangUpEndsTheInput) {
    ConsoleIn in(slave_, true);
    type("k");
    EXPECT_EQ(in.readKey(), 'k');
    hangUp();
    EXPECT_EQ(in.readKey(), -1);
    EXPECT_EQ(in.readKey(), -1);
}

// The end of the run gives the terminal back for good.  It is the process's
// state, so each case runs in a child of its own; the child's status says
// which check failed.
TEST_F(Pty, GivingTheTerminalBackIsOnceAndForGood) {
    const auto inChild = [&](auto body) {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(body());
        int status = -1;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    };
    // The mode back, paste off; a console made afterwards, and a continue
    // after a stop, leave the terminal cooked.
    EXPECT_EQ(inChild([&] {
                  ConsoleIn in(slave_, true);
                  if (!in.rawModeSet()) return 1;
                  giveTerminalBack();
                  if (!(current().c_lflag & ECHO)) return 2;
                  ConsoleIn later(slave_, true);
                  if (later.rawModeSet() || !(current().c_lflag & ECHO)) return 3;
                  resumeConsoleMode();
                  if (!(current().c_lflag & ECHO)) return 4;
                  return 0;
              }),
              0);
    expectOriginalMode();
    EXPECT_EQ(shown(std::chrono::seconds(5)), std::string(kBracketedPasteOn) + std::string(kBracketedPasteOff));

    // Exactly once: a mode set by someone else after the end stays, whether
    // the end comes again or the console restores its own.
    EXPECT_EQ(inChild([&] {
                  ConsoleIn in(slave_, true);
                  giveTerminalBack();
                  termios changed = original_;
                  changed.c_lflag &= ~ECHO;
                  ::tcsetattr(slave_, TCSANOW, &changed);
                  giveTerminalBack();
                  in.restore();
                  return (current().c_lflag & ECHO) ? 1 : 0;
              }),
              0);
    EXPECT_EQ(shown(std::chrono::seconds(5)), std::string(kBracketedPasteOn) + std::string(kBracketedPasteOff));
}

// A reader blocked on a terminal that says nothing is called away by its
// wake fd.
TEST_F(Pty, WakeFdEndsTheWait) {
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    ConsoleIn in(slave_, true, wake);
    type("k");
    EXPECT_EQ(in.readKey(), 'k');
    std::thread waker([wake] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
    });
    EXPECT_EQ(in.readKey(), ConsoleIn::kWoken);
    waker.join();
    EXPECT_EQ(in.readKey(), ConsoleIn::kWoken) << "the wake holds until the reader is gone";
    ::close(wake);
}

void onSignal(int) {}

TEST_F(Pty, InterruptedReadGoesOn) {
    struct sigaction action{}, old{};
    action.sa_handler = onSignal;  // no SA_RESTART: a blocked read returns EINTR
    ::sigaction(SIGUSR1, &action, &old);
    ConsoleIn in(slave_, true);
    const pthread_t reader = ::pthread_self();
    std::thread typist([&] {
        for (int i = 0; i < 20; ++i) {
            ::pthread_kill(reader, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        type("\033");  // the pause before this Esc is interrupted too
        for (int i = 0; i < 20; ++i) {
            ::pthread_kill(reader, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        type("!");  // after Esc, early or late, it stays a key of its own
    });
    EXPECT_EQ(in.readKey(), 0x1B);
    EXPECT_EQ(in.readKey(), '!');
    typist.join();
    ::sigaction(SIGUSR1, &old, nullptr);
}

TEST(ConsoleInPipe, BytesAreKeysAsTheyStand) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string bytes = "\033[15~\177\r\n\xC3\xBC\0"s;
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    ConsoleIn in(fds[0], true);
    EXPECT_FALSE(in.isTerminal());
    std::string keys;
    for (int key; (key = in.readKey()) != -1;) keys += static_cast<char>(key);
    EXPECT_EQ(keys, bytes);
    EXPECT_EQ(in.readKey(), -1);
    ::close(fds[0]);
}

}  // namespace
}  // namespace plat
