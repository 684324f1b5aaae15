// A whole kelvo-check run against the built-in display (every step, the
// erase among them, with the HTML report and the JUnit file), measured from
// outside as CI would run it:
//   line_share  the line time of every byte the check sent plus the time it
//               waited for the erase, over the run's elapsed time: near 1
//               when the check is paced by the line and not by itself
//   cpu         the process's processor time over the elapsed time, as a
//               share of one core: near 0 when the check sleeps between
//               its batches and replies
// The median of kRuns runs; first with kPanels built-in displays checked at
// once by one process, line_share per panel (the least of them) and cpu for
// the whole process; then one panel alone.  Then the same check (every
// step, --erase) through a remote serial port: Debian's ser2net serving one
// end of a pty pair (RFC 2217), kelvo-display --device on the other, as a
// farm's port in front of a panel; skipped with a message when ser2net or
// socat is missing.  Every run is kept, as a station keeps it, in records of
// the benchmark's own.
//
// Usage: check_pace [PATH-TO-KELVO-CHECK [PATH-TO-KELVO-DISPLAY [PATH-TO-SER2NET]]]
// Last lines: check panels 4 line_share X cpu Y
//             check line_share X cpu Y
//             check_rfc2217 line_share X cpu Y
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/line/tcp_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;
constexpr int kPanels = 4;

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

struct Run {
    double elapsed = 0;
    double cpu = 0;
    // Per panel: the bytes sent, at the line's rate, and from EE to its ACK.
    std::vector<double> lineTime;
    std::vector<double> eraseWaited;
    bool ok = false;
};

// The number after `label` in `text`, or -1.
double numberAfter(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + label.size());
}

Run runOnce(const char* program, const std::vector<std::string>& args, int panels) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) std::exit(2);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, std::size_t(n));
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run r;
    r.elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    r.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // Each panel's summary line: "line: ..." alone, "panel N (...): line: ..."
    // with several.
    const std::string mark = panels == 1 ? "\nline: " : "): line: ";
    for (auto at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1)) {
        const std::string summary = output.substr(at, output.find('\n', at + 1) - at);
        r.lineTime.push_back(numberAfter(summary, "bytes ("));
        r.eraseWaited.push_back(numberAfter(summary, "erase waited "));
    }
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && int(r.lineTime.size()) == panels;
    for (std::size_t i = 0; i < r.lineTime.size(); ++i) r.ok = r.ok && r.lineTime[i] > 0 && r.eraseWaited[i] > 0;
    if (!r.ok) std::fprintf(stderr, "check_pace: the run did not pass:\n%s\n", output.c_str());
    return r;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A helper process for the remote run, its output into `log`; ended by its
// pid.
pid_t startHelper(const std::vector<std::string>& args, const std::string& log) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        if (null >= 0) dup2(null, STDIN_FILENO);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void stopHelper(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct Figures {
    std::vector<double> shares, cpus;
};

bool measure(const char* program, const std::vector<std::string>& args, int panels, Figures& figures) {
    for (int i = 0; i < kRuns; ++i) {
        const Run r = runOnce(program, args, panels);
        if (!r.ok) return false;
        // The panel furthest from its line's pace speaks for the run.
        double least = 1e9;
        for (std::size_t p = 0; p < r.lineTime.size(); ++p) {
            const double share = (r.lineTime[p] + r.eraseWaited[p]) / r.elapsed;
            least = std::min(least, share);
            if (panels > 1)
                std::printf("  run %d, panel %zu: line time of the bytes sent %.3f s + erase waited %.3f s, "
                            "line_share %.3f\n",
                            i + 1, p + 1, r.lineTime[p], r.eraseWaited[p], share);
        }
        figures.shares.push_back(least);
        figures.cpus.push_back(r.cpu / r.elapsed);
        if (panels == 1)
            std::printf("  run %d: elapsed %.3f s; line time of the bytes sent %.3f s + erase waited %.3f s; "
                        "processor %.3f s\n",
                        i + 1, r.elapsed, r.lineTime[0], r.eraseWaited[0], r.cpu);
        else
            std::printf("  run %d: elapsed %.3f s; processor %.3f s\n", i + 1, r.elapsed, r.cpu);
    }
    return true;
}

// Through ser2net on a pty pair; 0 when measured or skipped.
int measureThroughSer2net(const char* program, const std::string& display, const std::string& ser2net,
                          const std::filesystem::path& folder) {
    if (access(ser2net.c_str(), X_OK) != 0 || system("command -v socat >/dev/null 2>&1") != 0) {
        std::printf("check_rfc2217 skipped: ser2net or socat is missing\n");
        return 0;
    }
    const std::string a = (folder / "pty-a").string(), b = (folder / "pty-b").string();
    std::vector<pid_t> helpers;
    auto stopAll = [&] {
        for (auto it = helpers.rbegin(); it != helpers.rend(); ++it) stopHelper(*it);
    };
    helpers.push_back(startHelper({"socat", "-d", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b},
                                  (folder / "socat.log").string()));
    if (!waitFor([&] { return std::filesystem::exists(a) && std::filesystem::exists(b); })) {
        stopAll();
        std::fprintf(stderr, "check_pace: socat made no ptys\n");
        return 1;
    }
    const int port = sim::test::freePort();
    const std::string config = (folder / "ser2net.yaml").string();
    std::ofstream(config) << "connection: &panel\n  accepter: telnet(rfc2217),tcp,127.0.0.1," << port
                          << "\n  connector: serialdev," << std::filesystem::canonical(a).string()
                          << ",9600n81,local\n";
    helpers.push_back(startHelper({ser2net, "-n", "-d", "-u", "-c", config}, (folder / "ser2net.log").string()));
    helpers.push_back(startHelper({display, "--device", b}, (folder / "display.log").string()));
    if (!waitFor([&] { return sim::test::connectsWithin(port, std::chrono::milliseconds(100)); })) {
        stopAll();
        std::fprintf(stderr, "check_pace: ser2net does not listen\n");
        return 1;
    }
    std::printf("kelvo-check through ser2net (RFC 2217, a pty pair) to kelvo-display --device, 19200 baud, "
                "every step with --erase\n");
    Figures figures;
    const bool ok = measure(program,
                            {"rfc2217://127.0.0.1:" + std::to_string(port), "--erase", "--db",
                             (folder / "records.sqlite").string()},
                            1, figures);
    stopAll();
    if (!ok) return 1;
    std::printf("check_rfc2217 line_share %.3f cpu %.4f\n", median(figures.shares), median(figures.cpus));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* program = argc > 1 ? argv[1] : KELVO_CHECK_PATH;
    const std::string display = argc > 2 ? argv[2] : KELVO_DISPLAY_PATH;
    const std::string ser2net = argc > 3 ? argv[3] : SER2NET_PATH;
    char folder[] = "/tmp/zad-check-pace-XXXXXX";
    if (!mkdtemp(folder)) return 2;
    const std::filesystem::path out = folder;
    for (const int panels : {kPanels, 1}) {
        std::printf("kelvo-check against %d built-in display%s, 19200 baud, every step with --erase and both reports\n",
                    panels, panels == 1 ? "" : "s at once");
        std::vector<std::string> args(std::size_t(panels), "display");
        for (const std::string& a :
             {std::string("--erase"), std::string("--report"), (out / "report").string(), std::string("--junit"),
              (out / "check.xml").string(), std::string("--db"), (out / "records.sqlite").string()})
            args.push_back(a);
        Figures figures;
        if (!measure(program, args, panels, figures)) {
            std::filesystem::remove_all(folder);
            return 1;
        }
        if (panels > 1)
            std::printf("check panels %d line_share %.3f cpu %.4f\n", panels, median(figures.shares),
                        median(figures.cpus));
        else
            std::printf("check line_share %.3f cpu %.4f\n", median(figures.shares), median(figures.cpus));
    }
    const int status = measureThroughSer2net(program, display, ser2net, out);
    std::filesystem::remove_all(folder);
    return status;
}
