#include "tests/records/child_process.h"

#include "tests/support/child_environment.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>

#include <cstdlib>
#include <thread>

namespace records_test {

uid_t nobodyUid() {
    const passwd* p = ::getpwnam("nobody");
    return p ? p->pw_uid : 65534;
}

gid_t nobodyGid() {
    const passwd* p = ::getpwnam("nobody");
    return p ? p->pw_gid : 65534;
}

pid_t startChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    return pid;
}

int waitChild(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return 128 + SIGKILL;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ChildResult inChild(const std::function<int(std::string* say)>& body, const ChildLimits& limits,
                    std::chrono::milliseconds limit) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (limits.asNobody && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(nobodyGid()) != 0 || ::setuid(nobodyUid()) != 0))
            ::_exit(126);
        if (limits.fileBytes) {
            ::signal(SIGXFSZ, SIG_IGN);  // as kelvo-records does: an error, not a death
            const rlimit r{limits.fileBytes, limits.fileBytes};
            ::setrlimit(RLIMIT_FSIZE, &r);
        }
        std::string said;
        const int status = body(&said);
        (void)!::write(fds[1], said.data(), said.size());
        ::_exit(status);
    }
    ::close(fds[1]);
    ChildResult result;
    result.status = waitChild(pid, limit);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) result.said.append(buffer, std::size_t(n));
    ::close(fds[0]);
    return result;
}

Ran runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               std::chrono::milliseconds limit) {
    Ran ran;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return ran;
    if (::pipe2(err, O_CLOEXEC) != 0) return ran;
    // Made before the fork, whose child only calls execve: another thread
    // of the test may hold the allocator's lock.  The records a test's
    // program finds by default are the test's own.
    std::vector<std::string> env = test_support::inheritedEnvironment();
    for (const std::string& e : environment) {
        const std::string_view name = test_support::variableName(e);
        std::erase_if(env, [name](const std::string& have) { return test_support::variableName(have) == name; });
        if (e.find('=') != std::string::npos) env.push_back(e);
    }
    const std::vector<char*> envp = test_support::pointersTo(env);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    const auto end = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&ran.out, &ran.err};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ran.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, int(left.count())) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, std::size_t(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    ran.status = waitChild(pid, std::chrono::seconds(5));
    return ran;
}

}  // namespace records_test
