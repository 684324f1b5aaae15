/*
 * Plays the far end of a TCP line on a thread of its own and runs a program with its standard
 * streams redirected. DisplayPeer's thread and the test share received_ and stop_ under mu_.
 * runProgram writes the keys, leaves closing the input to a helper thread, and gathers both
 * outputs until they end or the limit passes; only then does it reap the program and release the
 * helper.
 */
#include "tests/console/program_runner.h"

#include "tests/support/child_environment.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace console_test {

// Port 0 lets the system choose, and getsockname tells which. The socket listens before the
// return, so a client can connect before anyone accepts.
int listenOnLoopback(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    listen(fd, 1);
    return fd;
}

DisplayPeer::DisplayPeer(std::function<std::string(const std::string&)> respond) : respond_(std::move(respond)) {
    listenFd_ = listenOnLoopback(port_);
    thread_ = std::thread([this] { serve(); });
}

// An idle serve() looks at stop_ about every 20 ms; the join comes before the close because
// serve() still polls that socket.
DisplayPeer::~DisplayPeer() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    thread_.join();
    close(listenFd_);
}

// Serves one connection at a time and goes back to listening when it closes; received_ runs on
// across connections.
void DisplayPeer::serve() {
    int fd = -1;
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (stop_) break;
        }
        pollfd p{fd < 0 ? listenFd_ : fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        if (fd < 0) {
            fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            continue;
        }
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            close(fd);
            fd = -1;
            continue;
        }
        std::string reply;
        {
            std::lock_guard lock(mu_);
            received_.append(buf, size_t(n));
            // Runs with mu_ held, so respond_ must not call received() or waitFor(), which would
            // lock mu_ again.
            if (respond_) reply = respond_(received_);
        }
        if (!reply.empty()) (void)!write(fd, reply.data(), reply.size());
    }
    if (fd >= 0) close(fd);
}

std::string DisplayPeer::received() {
    std::lock_guard lock(mu_);
    return received_;
}

bool DisplayPeer::waitFor(size_t count, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (received().size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

RunResult runProgram(const RunSpec& how) {
    const auto& [args, env, keys, limit, keepInputOpen, signal, signalAfter, signalOnceErrHas, program,
                 signalOnceOutHas, onSignal, closedInput, outputFile, closedOutput] = how;
    // A program that ends (or closes its input) before its keys are written
    // leaves the pipe without a reader: the write then fails, and must not
    // end the test process with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    // O_CLOEXEC closes the originals at execve while the dup2 copies stay. Otherwise the program
    // would hold the write end of its own input and never see it end.
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return {};
    std::vector<std::string> envStrings = test_support::childEnvironment(env);
    std::vector<char*> argv{const_cast<char*>(program.empty() ? ZADEVAZAD_BIN : program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::vector<char*> envp = test_support::pointersTo(envStrings);

    pid_t pid = fork();
    if (pid == 0) {
        if (closedInput)
            close(0);
        else
            dup2(in[0], 0);
        if (closedOutput) {
            close(1);
        } else if (!outputFile.empty()) {
            // Without O_CREAT the file must already exist.
            const int file = open(outputFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            dup2(file, 1);
        } else {
            dup2(out[1], 1);
        }
        dup2(err[1], 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    // Unless the parent drops its own write ends, the reads below never reach an end.
    close(out[1]);
    close(err[1]);
    (void)!write(in[1], keys.data(), keys.size());
    std::atomic<bool> ended{false};
    // With keepInputOpen zero this closes the input at once. It refers to ended, so it must be
    // joined before runProgram returns.
    std::thread closer([fd = in[1], keepInputOpen, &ended] {
        auto until = std::chrono::steady_clock::now() + keepInputOpen;
        while (!ended && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        close(fd);
    });

    RunResult result;
    auto start = std::chrono::steady_clock::now();
    auto end = start + limit;
    bool signalled = signal == 0;
    auto signalledAt = start;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (!signalled && std::chrono::steady_clock::now() - start >= signalAfter &&
            result.err.find(signalOnceErrHas) != std::string::npos &&
            result.out.find(signalOnceOutHas) != std::string::npos) {
            if (onSignal) onSignal();
            kill(pid, signal);
            signalled = true;
            signalledAt = std::chrono::steady_clock::now();
        }
        // While a signal is pending, wake every 10 ms, as signalAfter can pass without new output;
        // afterwards sleep up to the whole time left.
        if (poll(fds, 2, signalled ? int(left.count()) : 10) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // An ended pipe may report POLLHUP alone; the read then returns 0 and retires the
            // entry, since poll skips a negative fd.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buf, size_t(n));
            }
        }
    }
    if (signalled && signal != 0) result.afterSignal = std::chrono::steady_clock::now() - signalledAt;
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // Lets the helper stop early: a run with 60 s of open input that ends after one need not wait
    // for the rest.
    ended = true;
    closer.join();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace console_test
