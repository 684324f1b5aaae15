/*
 * Starts programs as child processes and keeps a socat child that holds two linked ptys. The path
 * overload of spawn opens its files and hands them to the descriptor overload, which forks.
 * PtyPair::make stores the child's pid and polls for both links through within; tearDown needs
 * that pid to end it.
 */
#include "tests/tools/pty_pair.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace kelvo_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    // The condition runs before the deadline check, so even a zero limit asks once.
    for (const auto until = std::chrono::steady_clock::now() + limit; !done();) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in, int out, int err) {
    std::vector<char*> args, envp;
    // Built before the fork, so the child allocates nothing; the pointers borrow from argv and
    // env.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    // Also returns -1 to the caller when fork fails.
    if (pid != 0) return pid;
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in, const fs::path& out,
            const fs::path& err) {
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = spawn(argv, env, in, outFd, errFd);
    ::close(outFd);
    ::close(errFd);
    return pid;
}

bool PtyPair::make() {
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_ = spawn({socat_, "-d", "-d", "pty,raw,echo=0,link=" + a_.string(), "pty,raw,echo=0,link=" + b_.string()}, {},
                 in, "/dev/null", log_);
    ::close(in);
    return within(10s, [&] { return fs::exists(a_) && fs::exists(b_); });
}

void PtyPair::tearDown() {
    // Guards kill from -1, which would signal every process it may, and makes a repeated call
    // harmless.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::error_code ignored;
    fs::remove(a_, ignored);
    fs::remove(b_, ignored);
}

}  // namespace kelvo_test
