// The three programs with standard error a full pipe that nobody reads (a
// logger that stalls, a CI runner that drains standard output first): the
// line, the far end and the panel go on as if it were not there, and every
// way out ends in time.
#include "tests/line/pty_fixture.h"
#include "tests/support/child_environment.h"
#include "tests/tools/pty_pair.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

extern char** environ;

namespace kelvo_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kF5("\x00\x3f", 2);
const std::string kF10("\x00\x44", 2);
const std::string kVersionQuery = "\x1b?V";
const std::string kVersionReply = "\x1b?VKELVO-EMU 1.0;";
// A run that waits on its standard error takes seconds, or for ever: the
// watchdog, or nothing, ends it.
constexpr auto kPromptly = 2s;

// A pipe filled to the brim, whose read end is held and never read.
struct FullPipe {
    int read = -1, write = -1;
    FullPipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        read = fds[0];
        write = fds[1];
        const int flags = ::fcntl(write, F_GETFL);
        ::fcntl(write, F_SETFL, flags | O_NONBLOCK);
        const std::string block(4096, 'x');
        while (::write(write, block.data(), block.size()) > 0) {
        }
        ::fcntl(write, F_SETFL, flags);  // the program gets it blocking, as a shell gives it
    }
    ~FullPipe() {
        ::close(read);
        ::close(write);
    }
};

std::vector<std::string> environment() { return test_support::childEnvironment({"LC_ALL=C"}); }

// A program whose standard output the test reads and whose standard error is full.
class Program {
public:
    explicit Program(const std::vector<std::string>& argv, const std::string& input = {}) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        started_ = Clock::now();
        pid_ = spawn(argv, environment(), in[0], out[1], error_.write);
        ::close(in[0]);
        ::close(out[1]);
        out_ = out[0];
        if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
        ::close(in[1]);
    }
    ~Program() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    pid_t pid() const { return pid_; }

    // Reads standard output to its end and waits for the exit: its status
    // (128 + N after signal N), or -1 when it was not over within `limit`.
    int wait(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        for (char buffer[4096];;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return -1;
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) break;
            output_.append(buffer, std::size_t(n));
        }
        const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()), 0ms);
        if (!within(left, [&] { return ::waitpid(pid_, &status_, WNOHANG) == pid_; })) return -1;
        took_ = Clock::now() - started_;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }
    const std::string& output() const { return output_; }
    Clock::duration took() const { return took_; }

private:
    FullPipe error_;
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string output_;
    Clock::time_point started_;
    Clock::duration took_{};
};

// The display's version, asked on `fd` (a device's far side) until it is
// answered: a program that has not opened its device yet answers nothing.
bool versionAnswered(int fd) {
    std::string got;
    return within(10s, [&] {
        (void)!::write(fd, kVersionQuery.data(), kVersionQuery.size());
        char buffer[256];
        for (int i = 0; i < 10 && got.find(kVersionReply) == std::string::npos; ++i) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) got.append(buffer, std::size_t(n));
            else std::this_thread::sleep_for(20ms);
        }
        return got.find(kVersionReply) != std::string::npos;
    });
}

TEST(FullStandardError, TheConsoleAnswersF5AndEndsAtF10) {
    Program console({ZADEVAZAD_BIN, "COM1"}, kF5 + kF10);
    ASSERT_GT(console.pid(), 0);
    EXPECT_EQ(console.wait(10s), 0) << console.output();
    EXPECT_THAT(console.output(), HasSubstr("KELVO Firmware Version: KELVO-EMU 1.0;"));
    EXPECT_THAT(console.output(), Not(HasSubstr("keine Antwort vom Display")));
    EXPECT_LT(console.took(), kPromptly);
}

TEST(FullStandardError, KelvoDisplayServesItsDeviceAndEndsOnASignal) {
    sim::test::Pty pty;
    ASSERT_FALSE(pty.path.empty());
    Program display({KELVO_DISPLAY_PATH, "--device", pty.path});
    ASSERT_GT(display.pid(), 0);
    EXPECT_TRUE(versionAnswered(pty.master)) << "the display did not answer on its device";
    const auto signalled = Clock::now();
    ASSERT_EQ(::kill(display.pid(), SIGTERM), 0);
    EXPECT_EQ(display.wait(5s), 128 + SIGTERM);
    EXPECT_LT(Clock::now() - signalled, 1s + sim::test::kHostSlack);
}

TEST(FullStandardError, KelvoCheckGivesItsVerdictOnAPtyPairAgainstKelvoDisplay) {
    const sim::test::TempDir dir;
    const fs::path a = dir.path / "display", b = dir.path / "check";
    PtyPair pair(SOCAT_BIN, a, b, dir.path / "socat.log");
    ASSERT_TRUE(pair.make()) << "socat made no pty pair";
    Program display({KELVO_DISPLAY_PATH, "--device", a.string()});
    ASSERT_GT(display.pid(), 0);
    {
        const int panel = ::open(b.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(panel, 0);
        EXPECT_TRUE(versionAnswered(panel)) << "kelvo-display did not answer on its device";
        ::close(panel);
    }
    Program check({KELVO_CHECK_PATH, b.string()});
    EXPECT_EQ(check.wait(120s), 0) << check.output();
    EXPECT_THAT(check.output(), HasSubstr("kelvo-check: PASSED"));
    ASSERT_EQ(::kill(display.pid(), SIGTERM), 0);
    EXPECT_EQ(display.wait(5s), 128 + SIGTERM);
}

}  // namespace
}  // namespace kelvo_test
