#include "tests/records/pg_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace records_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kUser = "kelvo";
constexpr int kPortTries = 6;

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (::getrandom(raw.data(), raw.size(), 0) != ssize_t(raw.size())) return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : raw) hex += {kDigits[b >> 4], kDigits[b & 15]};
    return hex;
}

// Starts `argv` as the server's user, its output into `logFd`; with
// `server` it leads a process group of its own and dies with this thread.
pid_t spawn(const std::vector<std::string>& argv, uid_t uid, gid_t gid, bool drop, int logFd, bool server) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::dup2(logFd, STDOUT_FILENO);
    ::dup2(logFd, STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    if (server) ::setpgid(0, 0);
    if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
    // After the change of user, which would clear it.
    if (server && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)) ::_exit(125);
    ::setenv("LC_ALL", "C", 1);
    ::execv(args[0], args.data());
    ::_exit(127);
}

// The exit status, -1 when it had not ended within `limit`.
int waitFor(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0 || Clock::now() >= end) return -1;
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace

PgServer::PgServer(bool durable) : durable_(durable) {
    if (initialise()) launch(false);
}

PgServer::~PgServer() {
    if (pid_ > 0) stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

std::string PgServer::url() const {
    return "postgresql://" + std::string(kUser) + ":" + password_ + "@127.0.0.1:" + std::to_string(port_) + "/postgres";
}

std::string PgServer::logTail() const {
    std::ifstream in(folder_ + "/server.log");
    std::stringstream s;
    s << in.rdbuf();
    const std::string all = s.str();
    return all.substr(all.size() > 1500 ? all.size() - 1500 : 0);
}

bool PgServer::initialise() {
    char folder[] = "/tmp/zad-pg-XXXXXX";
    if (!::mkdtemp(folder)) {
        problem_ = "no temporary folder";
        return false;
    }
    folder_ = folder;
    uid_ = ::geteuid();
    gid_ = ::getegid();
    // initdb and the server refuse root: they run as a system user that
    // owns the folder.
    if (uid_ == 0) {
        const passwd* user = ::getpwnam("postgres");
        if (!user) user = ::getpwnam("nobody");
        if (!user) {
            problem_ = "neither the postgres user nor nobody exists";
            return false;
        }
        uid_ = user->pw_uid;
        gid_ = user->pw_gid;
        dropPrivileges_ = true;
        if (::chown(folder, uid_, gid_) != 0) {
            problem_ = "cannot give the folder to the server's user";
            return false;
        }
    }
    password_ = randomHex(12);
    const std::string passwordFile = folder_ + "/password";
    {
        std::ofstream out(passwordFile);
        out << password_ << "\n";
    }
    if (dropPrivileges_ && ::chown(passwordFile.c_str(), uid_, gid_) != 0) {
        problem_ = "cannot give the password file to the server's user";
        return false;
    }
    const int log = ::open((folder_ + "/server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t pid = spawn({std::string(PG_BIN_DIR) + "/initdb", "-D", folder_ + "/data", "-U", kUser,
                             "--pwfile=" + passwordFile, "-A", "scram-sha-256", "-E", "UTF8", "--locale=C",
                             "--no-sync"},
                            uid_, gid_, dropPrivileges_, log, false);
    ::close(log);
    const int status = pid > 0 ? waitFor(pid, 120s) : -1;
    if (status != 0) {
        if (status < 0 && pid > 0) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
        problem_ = "initdb failed (" + std::to_string(status) + "): " + logTail();
        return false;
    }
    return true;
}

bool PgServer::launch(bool samePort) {
    for (int attempt = 0; attempt < (samePort ? 1 : kPortTries); ++attempt) {
        if (!samePort) port_ = freePort();
        const int log = ::open((folder_ + "/server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        pid_ = spawn({std::string(PG_BIN_DIR) + "/postgres", "-D", folder_ + "/data", "-p", std::to_string(port_),
                      "-k", folder_, "-c", "listen_addresses=127.0.0.1", "-c", durable_ ? "fsync=on" : "fsync=off",
                      "-c", "max_connections=60", "-c", durable_ ? "shared_buffers=128MB" : "shared_buffers=32MB"},
                     uid_, gid_, dropPrivileges_, log, true);
        ::close(log);
        if (pid_ < 0) break;
        const std::string conninfo = url() + "?connect_timeout=2";
        const auto end = Clock::now() + 60s;
        while (Clock::now() < end) {
            if (PQping(conninfo.c_str()) == PQPING_OK) return true;
            if (waitFor(pid_, 0ms) >= 0) break;  // it ended: perhaps the port was taken meanwhile
            std::this_thread::sleep_for(50ms);
        }
        if (waitFor(pid_, 0ms) < 0) {  // still running but never ready
            ::kill(-pid_, SIGKILL);
            waitFor(pid_, 5s);
            pid_ = -1;
            break;
        }
        pid_ = -1;
        if (logTail().find("could not bind") == std::string::npos) break;
    }
    problem_ = "the server did not start: " + logTail();
    return false;
}

bool PgServer::stop() {
    if (pid_ <= 0) return true;
    ::kill(pid_, SIGINT);  // fast shutdown
    const bool stopped = waitFor(pid_, 20s) >= 0;
    if (!stopped) {
        ::kill(-pid_, SIGKILL);
        waitFor(pid_, 5s);
    }
    pid_ = -1;
    return stopped;
}

void PgServer::crash() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    waitFor(pid_, 5s);
    pid_ = -1;
}

bool PgServer::start() {
    if (pid_ > 0) return true;
    // The same port, so that the stations' address stays right.
    for (int i = 0; i < 20; ++i) {
        if (launch(true)) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

}  // namespace records_test
