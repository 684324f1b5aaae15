#include "tools/kelvo-check/fleet_push.h"

#include "base/visible_text.h"
#include "tools/kelvo-check/stop_signals.h"
#include "tools/records/fleet_address.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace kelvo_check {
namespace {

using Clock = std::chrono::steady_clock;

// What kelvo-records may say: a line or two.
constexpr std::size_t kMaxSaid = 4096;
// Beyond its own deadline, for it to say why it stopped.
constexpr std::chrono::milliseconds kGrace{500};
// How soon a signal ends the wait.
constexpr std::chrono::milliseconds kSignalLook{100};

std::string realPath(const char* path) {
    char resolved[PATH_MAX];
    return ::realpath(path, resolved) ? std::string(resolved) : std::string();
}

// The kelvo-records of the build folder for a kelvo-check that runs from it,
// otherwise the one installed beside it.
std::string programPath() {
    const std::string program = realPath("/proc/self/exe");
    const std::string buildTree = realPath(ZAD_BUILD_TREE);
    if (!program.empty() && !buildTree.empty() && program.compare(0, buildTree.size() + 1, buildTree + "/") == 0)
        return ZAD_RECORDS_PROGRAM_IN_BUILD;
    return program.substr(0, program.rfind('/') + 1) + ZAD_RECORDS_PROGRAM_BESIDE_INSTALLED;
}

// kelvo-check's environment with the server in KELVO_RECORDS_URL.
std::vector<std::string> environmentWith(const std::string& server) {
    const std::string name = std::string(records::kServerVariable) + "=";
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (std::string_view(*e).substr(0, name.size()) != name) env.emplace_back(*e);
    env.push_back(name + server);
    return env;
}

// The first line of what it said, without its name before it.
std::string firstLine(const std::string& said) {
    std::string line = said.substr(0, said.find('\n'));
    constexpr std::string_view kName = "kelvo-records: ";
    if (std::string_view(line).substr(0, kName.size()) == kName) line.erase(0, kName.size());
    return sim::visibleText(line);
}

class Spawned {
public:
    ~Spawned() {
        if (out_ >= 0) ::close(out_);
        end(SIGKILL);
    }
    std::string start(const std::string& program, std::vector<std::string> args, std::vector<std::string> env) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::strerror(errno);
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int failed = ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(fds[1]);
        out_ = fds[0];
        if (failed != 0) {
            pid_ = -1;
            return std::strerror(failed);
        }
        return {};
    }
    // Reads what it says until it has said all; false at `until` or once
    // a signal has asked the check to end.
    bool readToEnd(Clock::time_point until, std::string* said) {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0 || stopSignal() != 0) return false;
            // The stop pipe may be readable already (the operator's quit),
            // so a signal is looked for between waits of a bounded slice.
            pollfd p{out_, POLLIN, 0};
            const int n = ::poll(&p, 1, int(std::min(left, kSignalLook).count()));
            if (n < 0 && errno != EINTR) return false;
            if (n <= 0) continue;
            char buffer[512];
            const ssize_t got = ::read(out_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return true;
            said->append(buffer, std::min(std::size_t(got), kMaxSaid - std::min(kMaxSaid, said->size())));
        }
    }
    // Its status once it has ended (killed with `signal` if it is still
    // running, 0 for none).
    int end(int signal) {
        if (pid_ < 0) return -1;
        if (signal != 0) ::kill(pid_, signal);
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

}  // namespace

PushSaid pushStationRuns(const std::string& database, const std::string& server, std::chrono::seconds limit) {
    const std::string program = programPath();
    const auto until = Clock::now() + limit + kGrace;
    PushSaid result;
    Spawned push;
    if (const std::string why = push.start(program,
                                           {program, "push", "--db", database, "--timeout",
                                            std::to_string(limit.count())},
                                           environmentWith(server));
        !why.empty()) {
        result.line = "cannot run " + sim::visibleText(program) + ": " + why + "; the runs stay pending";
        return result;
    }
    std::string said;
    if (!push.readToEnd(until, &said)) {
        push.end(SIGKILL);
        result.line = "the push did not end within " + std::to_string(limit.count()) + " s; the runs stay pending";
        return result;
    }
    const int status = push.end(0);
    result.done = status == 0;
    result.line = firstLine(said);
    if (result.line.empty()) result.line = "kelvo-records push ended with status " + std::to_string(status);
    return result;
}

}  // namespace kelvo_check
