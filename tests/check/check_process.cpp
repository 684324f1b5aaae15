/*
 * Runs the program under test as a child and gathers what it prints into one string. The
 * constructor starts it on pipes or on a new pseudo-terminal; after that, output is read only
 * inside waitFor() and wait(), so a child that prints a lot can stall between those calls. wait()
 * reaps the child and settles its status and peak memory. runCheck() wraps a whole run, and
 * verdictOf() searches the text it returns.
 */
#include "tests/check/check_process.h"

#include "tests/support/child_environment.h"
#include "tests/tools/tool_exec.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string_view>

namespace check_test {
namespace {

using Clock = std::chrono::steady_clock;
using tool_test::msUntil;

}  // namespace

CheckProcess::CheckProcess(const std::vector<std::string>& args, Input input, const std::string& text,
                           Output output) {
    if (input == Input::kTerminal) {
        winsize size{};
        size.ws_col = kTerminalColumns;
        size.ws_row = kTerminalLines;
        const tool_test::ToolExec tool(KELVO_CHECK_BIN, args);
        pid_ = ::forkpty(&out_, nullptr, nullptr, &size);
        if (pid_ == 0) tool.exec();
        return;
    }
    int pipeFds[2];
    int inFds[2] = {-1, -1};
    // Close-on-exec matters for the input pipe: a child that kept its write end would never see
    // its input end. The copies that dup2() makes do not have the flag and stay open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    if (input == Input::kText && ::pipe2(inFds, O_CLOEXEC) != 0) return;
    // Built before the fork: a test may have other threads running, and the child of such a
    // process should do little before exec.
    const tool_test::ToolExec tool(KELVO_CHECK_BIN, args);
    pid_ = ::fork();
    if (pid_ == 0) {
        if (input == Input::kClosed) {
            ::close(STDIN_FILENO);
        } else {
            const int in = input == Input::kText ? inFds[0] : ::open("/dev/null", O_RDONLY);
            ::dup2(in, STDIN_FILENO);
        }
        if (output == Output::kRead) ::dup2(pipeFds[1], STDOUT_FILENO);
        else if (output == Output::kFull) ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO);
        else ::close(STDOUT_FILENO);
        ::dup2(pipeFds[1], STDERR_FILENO);
        tool.exec();
    }
    ::close(pipeFds[1]);
    out_ = pipeFds[0];
    if (input == Input::kText) {
        ::close(inFds[0]);
        // The answers are a few lines, well within what a pipe holds.
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(inFds[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += std::size_t(n);
        }
        ::close(inFds[1]);
    }
}

void CheckProcess::type(const std::string& keys) {
    [[maybe_unused]] const ssize_t n = ::write(out_, keys.data(), keys.size());
}

CheckProcess::~CheckProcess() {
    // After wait() the pid is reaped and may already belong to another process, so it must not be
    // signalled.
    if (pid_ > 0 && !ended_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
}

// False alike for a timeout, the end and an error; a terminal's master reports an error, not an
// end, once the child's side is closed.
bool CheckProcess::readSome(int timeoutMs) {
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, std::size_t(n));
    return true;
}

bool CheckProcess::waitFor(const std::string& text, std::chrono::milliseconds limit, std::size_t from) {
    const auto end = Clock::now() + limit;
    // The search starts again at `from` after each read, so a text split between two reads is
    // found.
    while (output_.find(text, from) == std::string::npos) {
        if (Clock::now() >= end) return false;
        readSome(msUntil(end));
    }
    return true;
}

void CheckProcess::signal(int number) { ::kill(pid_, number); }

int CheckProcess::wait(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    int raw = 0;
    rusage usage{};
    for (;;) {
        if (::wait4(pid_, &raw, WNOHANG, &usage) == pid_) break;
        if (Clock::now() >= end) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &raw, 0);
            ended_ = true;
            return -1;
        }
        // Reading while waiting keeps the pipe from filling, which would block the child in a
        // write so that it never ended. Turns of at most 20 ms notice its end soon.
        readSome(std::min(20, msUntil(end)));
    }
    ended_ = true;
    peakKilobytes_ = usage.ru_maxrss;
    // Fetches what was written just before the end, until the output closes or is silent for 100
    // ms.
    while (readSome(100)) {
    }
    // A child ended by SIGTERM, 15, gives 143, as in a shell.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

Finished runCheck(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    return runCheck(args, std::string(), limit);
}

Finished runCheck(const std::vector<std::string>& args, const std::string& input, std::chrono::milliseconds limit) {
    CheckProcess process(args, input.empty() ? CheckProcess::Input::kNothing : CheckProcess::Input::kText, input);
    Finished f;
    f.status = process.wait(limit);
    f.output = process.output();
    return f;
}

std::string verdictOf(const std::string& output, const std::string& title) {
    std::istringstream lines(output);
    // The brackets and dots around the title keep it from matching inside a longer one. For "link:
    // version (?V)", the line "[1/52] link: version (?V) ... ok 14 ms" leaves "ok 14 ms", and its
    // first word is returned.
    const std::string head = "] " + title + " ... ";
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(head);
        if (line.rfind("[", 0) != 0 || at == std::string::npos) continue;
        const std::string rest = line.substr(at + head.size());
        if (rest.empty()) continue;  // a line ended for a question; the verdict comes on the step's next line
        return rest.substr(0, rest.find(' '));
    }
    return {};
}

}  // namespace check_test
