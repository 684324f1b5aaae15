// The built console against hostile TCP peers: one that floods the line,
// one that never answers.  Keys come on standard input (a pipe, so every
// byte is a key and F10 is 0x00 0x44).
#include <signal.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/line/pty_fixture.h"
#include "tests/line/tcp_peer.h"
#include "tests/support/child_environment.h"

namespace sim::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

const std::string kF10("\x00\x44", 2);

// The console on COM1 with its line to a TCP peer; killed if still running
// at the end of the test.
class Console {
public:
    explicit Console(const std::string& com1) {
        int in[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        std::vector<std::string> env = test_support::childEnvironment({"LC_ALL=C", "ZADEVAZAD_COM1=" + com1});
        const std::vector<char*> envp = test_support::pointersTo(env);
        char* argv[] = {const_cast<char*>(ZADEVAZAD_BIN), const_cast<char*>("COM1"), nullptr};
        const std::string errPath = (dir_.path / "err").string();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            const int devNull = ::open("/dev/null", O_WRONLY);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(devNull, 1);
            dup2(err, 2);
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
        ::close(in[0]);
        keys_ = in[1];
    }
    ~Console() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (keys_ >= 0) ::close(keys_);
    }

    bool started() const { return pid_ > 0; }
    void press(const std::string& keys) { ASSERT_EQ(write(keys_, keys.data(), keys.size()), ssize_t(keys.size())); }

    // The exit status (128 + signal), or nullopt when it still runs after `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!status_ && std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else
                std::this_thread::sleep_for(5ms);
        }
        return status_;
    }

    // The most memory the process has held so far (VmHWM), in KiB.
    long peakKib() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        return -1;
    }

    std::string errors() const {
        std::ifstream in(dir_.path / "err");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int keys_ = -1;
    std::optional<int> status_;
};

// Sends up to `total` bytes and stops once the console has taken nothing
// for a while (TCP holds the sender back); how many went.
std::size_t flood(int conn, std::size_t total) {
    std::vector<char> chunk(256 * 1024, 'x');
    std::size_t sent = 0;
    while (sent < total) {
        pollfd p{conn, POLLOUT, 0};
        if (poll(&p, 1, 1000) <= 0) break;
        const ssize_t n = send(conn, chunk.data(), std::min(chunk.size(), total - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN) break;
        if (n > 0) sent += std::size_t(n);
    }
    return sent;
}

TEST(ConsoleOnTcp, MemoryStaysBoundedWhateverThePeerSends) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine make the peak meaningless";
#endif
    constexpr long kPeakLimitKib = 40 * 1024;
    constexpr std::size_t kMiB = 1024 * 1024;
    for (std::size_t size : {16 * kMiB, 64 * kMiB, 200 * kMiB}) {
        SCOPED_TRACE(std::to_string(size / kMiB) + " MiB");
        ListeningPeer peer;
        Console console("tcp:" + peer.address());
        ASSERT_TRUE(console.started());
        const int conn = peer.accept(10s);
        ASSERT_GE(conn, 0) << console.errors();
        const std::size_t sent = flood(conn, size);
        const long peak = console.peakKib();
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, kPeakLimitKib) << sent << " bytes sent";
        if (size > 32 * kMiB) {
            EXPECT_LT(sent, size) << "nothing held the peer back";
        }
        console.press(kF10);
        EXPECT_EQ(console.waitForExit(10s), 0) << console.errors();
        ::close(conn);
    }
}

// F10 ends the program while the connection is still being tried; the
// bound is a hang guard, far above what the end takes.
TEST(ConsoleOnTcp, F10EndsTheProgramAtOnceWhileAPeerDoesNotAnswer) {
    BlackHole hole;
    if (!hole.ready) GTEST_SKIP() << "this kernel answers connections beyond a full listen queue";
    Console console("tcp:" + hole.peer.address());
    ASSERT_TRUE(console.started());
    std::this_thread::sleep_for(500ms);  // started, and trying to connect
    const auto pressed = std::chrono::steady_clock::now();
    console.press("x" + kF10);
    const std::optional<int> status = console.waitForExit(10s);
    ASSERT_TRUE(status) << "F10 did not end the program";
    EXPECT_EQ(*status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, 10s);
}

TEST(ConsoleOnTcp, APeerThatDoesNotAnswerIsReportedNamingTheVariable) {
    BlackHole hole;
    if (!hole.ready) GTEST_SKIP() << "this kernel answers connections beyond a full listen queue";
    Console console("tcp:" + hole.peer.address());
    ASSERT_TRUE(console.started());
    // The time limit, and time for a program started on a busy machine.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (console.errors().find("no answer") == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_THAT(console.errors(), HasSubstr("no answer"));
    console.press(kF10);
    EXPECT_EQ(console.waitForExit(10s), 0);
    EXPECT_THAT(console.errors(), HasSubstr("ZADEVAZAD_COM1"));
}

}  // namespace
}  // namespace sim::test
