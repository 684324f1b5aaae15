#include "tests/records/child_process.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace records_test
