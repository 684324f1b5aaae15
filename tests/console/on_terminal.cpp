/*
 * Starts a program on a new pty through two forks and lets a test type to it, collect its output
 * and inspect the terminal's mode. The first child leads the session and sends two records down a
 * pipe: the program's pid, which the constructor waits for, then its wait status, which status()
 * reads. Output reaches shown_ only through drain(), which until() and status() call, so a test
 * goes through one of them before looking at what was shown.
 */
#include "tests/console/on_terminal.h"

#include "tests/support/child_environment.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

namespace console_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

OnTerminal::OnTerminal(const TerminalRun& run) {
    EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ::tcgetattr(slave_, &original_);
    int report[2];
    EXPECT_EQ(::pipe(report), 0);

    // Everything the children need is made before the fork.
    std::vector<std::string> envStrings = test_support::childEnvironment(run.env);
    const std::vector<char*> envp = test_support::pointersTo(envStrings);
    std::vector<std::string> args = {run.program};
    args.insert(args.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    shell_ = ::fork();
    if (shell_ == 0) {
        ::close(master_);
        ::close(report[0]);
        ::setsid();
        ::ioctl(slave_, TIOCSCTTY, 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::setpgid(0, 0);
            // The program's new group is still in the background here, and tcsetpgrp from the
            // background raises SIGTTOU, which would stop it; with the signal blocked the call
            // goes through.
            sigset_t ttou;
            sigemptyset(&ttou);
            sigaddset(&ttou, SIGTTOU);
            ::sigprocmask(SIG_BLOCK, &ttou, nullptr);
            ::tcsetpgrp(slave_, ::getpid());
            ::sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
            ::dup2(slave_, 0);
            ::dup2(run.output >= 0 ? run.output : slave_, 1);
            ::dup2(slave_, 2);
            ::close(slave_);
            ::close(report[1]);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::setpgid(child, child);
        (void)!::write(report[1], &child, sizeof child);
        // Without WUNTRACED this wait passes over stops, so the second record is written only once
        // the program has ended.
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        (void)!::write(report[1], &status, sizeof status);
        ::_exit(0);
    }
    ::close(report[1]);
    report_ = report[0];
    EXPECT_EQ(::read(report_, &program_, sizeof program_), static_cast<ssize_t>(sizeof program_));
}

// Once status() has the second record, the pid is already reaped and may belong to another
// process, hence the kill only while ended_ is false. report_ stays open until the first child is
// gone, so that its last write has a reader.
OnTerminal::~OnTerminal() {
    if (!ended_) ::kill(program_, SIGKILL);
    ::waitpid(shell_, nullptr, 0);
    ::close(report_);
    ::close(master_);
    ::close(slave_);
}

void OnTerminal::type(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

void OnTerminal::signal(int sig) { ::kill(program_, sig); }
size_t OnTerminal::typeWhatFits(const std::string& bytes) {
    const int flags = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    size_t done = 0;
    // Gives up after 20 refused writes in a row, about 200 ms without progress.
    for (int idle = 0; done < bytes.size() && idle < 20;) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            idle = 0;
        } else {
            ++idle;  // full for now: the reader may still be taking some
            std::this_thread::sleep_for(10ms);
        }
    }
    ::fcntl(master_, F_SETFL, flags);
    return done;
}

// Leaves the terminal in noncanonical mode, so compare with the original mode before calling this.
// A failed ioctl leaves -1, which comes back as the largest size_t, not as an empty input.
size_t OnTerminal::inputLeftForTheShell() const {
    termios t = mode();
    t.c_lflag &= ~ICANON;  // a line not yet ended counts too
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(slave_, TCSANOW, &t);
    int count = -1;
    ::ioctl(slave_, FIONREAD, &count);
    return static_cast<size_t>(count);
}

termios OnTerminal::mode() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
}

bool OnTerminal::raw() const { return !(mode().c_lflag & (ICANON | ECHO | ISIG)); }
bool OnTerminal::stopped() const {
    std::ifstream stat("/proc/" + std::to_string(program_) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself hold a ')', so the state is sought
    // after the last one: in "42 (a) b) T 41" it is the T two places on. An empty line gives
    // false.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

bool OnTerminal::until(const std::function<bool()>& done) {
    const auto end = Clock::now() + 10s;
    while (Clock::now() < end) {
        drain();
        if (done()) {
            drain();  // what came while done() looked, a stop's last output for one
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Yields the result once: the record is consumed, and a later call finds the pipe at its end and
// returns -1. Exit code 3 gives 3, death by SIGKILL gives 1009.
int OnTerminal::status() {
    pollfd p{report_, POLLIN, 0};
    int status = -1;
    if (::poll(&p, 1, 0) == 0 && !until([&] { return ::poll(&p, 1, 0) > 0; })) return -1;  // still running
    if (::read(report_, &status, sizeof status) != static_cast<ssize_t>(sizeof status)) return -1;
    ended_ = true;
    drain();
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : -1;
}

void OnTerminal::expectOriginalModeWithin(std::chrono::milliseconds limit, const char* when) const {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end && (mode().c_lflag != original_.c_lflag || mode().c_iflag != original_.c_iflag))
        std::this_thread::sleep_for(5ms);
    expectOriginalMode(when);
}

void OnTerminal::expectOriginalMode(const char* when) const {
    const termios now = mode();
    EXPECT_EQ(now.c_iflag, original_.c_iflag) << when;
    EXPECT_EQ(now.c_oflag, original_.c_oflag) << when;
    EXPECT_EQ(now.c_lflag, original_.c_lflag) << when;
    EXPECT_EQ(now.c_cc[VMIN], original_.c_cc[VMIN]) << when;
}

bool OnTerminal::lastPasteSwitchIs(const std::string& mode) const {
    const size_t on = shown_.rfind(kPasteOn), off = shown_.rfind(kPasteOff);
    // npos is the largest size_t, so std::max may only see two real positions; with neither switch
    // shown, last is npos and the result false.
    const size_t last = on == std::string::npos ? off : off == std::string::npos ? on : std::max(on, off);
    return last != std::string::npos && shown_.compare(last, mode.size(), mode) == 0;
}

void OnTerminal::drain() {
    char buf[4096];
    pollfd p{master_, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        shown_.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace console_test
