// The end of a run on the real platform: every way out is over within a
// second with the terminal given back, whatever is stuck, and where the
// program is somewhere that no break point reaches, nothing more of it
// reaches a line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>
#include <utility>

#include "tests/console/on_terminal.h"
#include "tests/console/program_runner.h"

namespace console_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// SIGTERM while the program is paused between the writes that set its rate:
// the port is not released beside it (that would close the divisor latch
// under it and send the divisor as data), the machine is powered off instead,
// and the run ends within a second with 128 + 15.
TEST(RunEnd, SignalDuringARateChangeSendsNoDivisorByte) {
    // Answers the first bytes, so that the program knows its line is up.
    DisplayPeer peer([answered = false](const std::string&) mutable {
        return std::exchange(answered, true) ? std::string() : std::string("R");
    });
    RunSpec how;
    how.program = PAUSED_RATE_CHANGE_BIN;
    how.env = {"LC_ALL=C", "ZADEVAZAD_COM1=tcp:127.0.0.1:" + std::to_string(peer.port())};
    how.keepInputOpen = 30s;
    how.signal = SIGTERM;
    how.signalOnceOutHas = "paused\n";
    std::string beforeSignal;
    how.onSignal = [&] { beforeSignal = peer.received(); };
    RunResult run = runProgram(how);
    ASSERT_FALSE(run.timedOut) << run.err;
    ASSERT_EQ(run.out, "paused\n") << run.err;
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    EXPECT_LT(run.afterSignal, 1s);
    std::this_thread::sleep_for(100ms);  // anything still on its way
    EXPECT_FALSE(beforeSignal.empty());
    EXPECT_EQ(peer.received(), beforeSignal) << "bytes reached the line after the signal";
}

// A TCP peer that takes the connection and never reads a byte: the
// listening socket is never accepted from, the kernel completes the
// connection all the same.
class DeafPeer {
public:
    DeafPeer() : fd_(listenOnLoopback(port_)) {}
    ~DeafPeer() { ::close(fd_); }
    int port() const { return port_; }

private:
    int port_ = 0;
    int fd_ = -1;
};

// A FIFO read a byte every 50 ms, for as long as the object lives.
class SlowConsumer {
public:
    explicit SlowConsumer(std::string path) : path_(std::move(path)) {
        ::unlink(path_.c_str());
        ::mkfifo(path_.c_str(), 0600);
        thread_ = std::thread([this] {
            const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            char byte;
            while (!stop_) {
                (void)!::read(fd, &byte, 1);
                std::this_thread::sleep_for(50ms);
            }
            ::close(fd);
        });
    }
    ~SlowConsumer() {
        stop_ = true;
        thread_.join();
        ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A pipe that nobody reads, as small as a pipe gets (one page).
class UnreadPipe {
public:
    UnreadPipe() {
        EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
        ::fcntl(fds_[1], F_SETPIPE_SZ, 4096);
    }
    ~UnreadPipe() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int writeEnd() const { return fds_[1]; }

private:
    int fds_[2] = {-1, -1};
};

std::string times(int n, const std::string& key) {
    std::string keys;
    for (int i = 0; i < n; ++i) keys += key;
    return keys;
}

const std::string kF1 = "\033OP", kF10 = "\033[21~";
const std::string kWatchdogSaid = "ZADEVAZAD: the end did not finish within a second: ";

// Every way out, in a terminal, with something stuck that must not hold it
// up: the run is over within a second of the request (F10, the signal, the
// key after which the program asks to end), the terminal has its mode back,
// and the status and the last words are the run's.
TEST(RunEnd, EveryExitEndsWithinASecondWithTheTerminalRestored) {
    DeafPeer deaf;
    SlowConsumer traceReader(::testing::TempDir() + "slow-trace-" + std::to_string(::getpid()));
    UnreadPipe unread;
    const std::vector<std::string> noLine = {"LC_ALL=C.UTF-8", "ZADEVAZAD_COM1=null"};
    const auto stuck = [&](const char* how) { return TerminalRun{noLine, STUCK_PROGRAM_BIN, {how}}; };
    const auto signalOnce = [](const std::string& shown, int sig) {
        return [shown, sig](OnTerminal& t) {
            ASSERT_TRUE(t.until([&] { return t.shown().find(shown) != std::string::npos; })) << t.shown();
            std::this_thread::sleep_for(200ms);  // well into it
            t.signal(sig);
        };
    };
    struct Exit {
        const char* what;
        TerminalRun run;
        std::function<void(OnTerminal&)> before;  // up to the moment of the request
        std::function<void(OnTerminal&)> request;
        int status;
        std::string said;  // on the terminal, at the end
    };
    const Exit exits[] = {
        // Each help goes into the pipe until it is full: the rest waits at
        // F10 and is dropped after the end's bound, said, and fails the run.
        {"F10 with more to print than a pipe that nobody reads takes",
         TerminalRun{noLine, ZADEVAZAD_BIN, {"COM1"}, unread.writeEnd()},
         [](OnTerminal& t) { t.type(times(12, kF1)); }, [](OnTerminal& t) { t.type(kF10); }, 1,
         "ZADEVAZAD: standard output could not be written: it did not take everything within 250 ms at the end ("},
        // The trace is never written onto a FIFO: it refuses this one, read
        // slowly, when it opens it, and the run goes on without it.
        {"SIGTERM with a TCP peer that never reads and a trace on a slow consumer",
         TerminalRun{{"LC_ALL=C.UTF-8", "ZADEVAZAD_COM1=tcp:127.0.0.1:" + std::to_string(deaf.port()),
                      "ZADEVAZAD_TRACE=" + traceReader.path()}},
         [](OnTerminal& t) { t.type("\033[200~" + times(300, "\033GT0,0;Zeile\n") + "\033[201~"); },
         [](OnTerminal& t) { t.signal(SIGTERM); }, 128 + SIGTERM, ""},
        {"SIGTERM while an interrupt handler spins", stuck("handler"), [](OnTerminal& t) { t.type("x"); },
         signalOnce("stuck", SIGTERM), 128 + SIGTERM, ""},
        // Only the watchdog can end these two.
        {"SIGINT while the break hook hangs", stuck("hook"), [](OnTerminal& t) { t.type("x"); },
         signalOnce("stuck", SIGINT), 128 + SIGINT, kWatchdogSaid},
        {"a way out of main that hangs", stuck("end"), nullptr, [](OnTerminal& t) { t.type("x"); }, 0,
         kWatchdogSaid},
    };
    for (const Exit& exit : exits) {
        SCOPED_TRACE(exit.what);
        OnTerminal t(exit.run);
        ASSERT_TRUE(t.until([&] { return t.raw(); })) << t.shown();
        if (exit.before) exit.before(t);
        exit.request(t);
        const auto asked = Clock::now();
        EXPECT_EQ(t.status(), exit.status) << t.shown();
        EXPECT_LT(Clock::now() - asked, 1s);
        t.expectOriginalMode(exit.what);
        if (!exit.said.empty()) {
            EXPECT_NE(t.shown().find(exit.said), std::string::npos) << t.shown();
        }
    }
}

}  // namespace
}  // namespace console_test
