// A whole kelvo-check run against the built-in display (every step, the
// erase among them, with the HTML report and the JUnit file), measured from
// outside as CI would run it:
//   line_share  the line time of every byte the check sent plus the time it
//               waited for the erase, over the run's elapsed time: near 1
//               when the check is paced by the line and not by itself
//   cpu         the process's processor time over the elapsed time, as a
//               share of one core: near 0 when the check sleeps between
//               its batches and replies
// The median of kRuns runs; then the same with kPanels built-in displays
// checked at once by one process, line_share per panel (the least of them)
// and cpu for the whole process.
//
// Usage: check_pace [PATH-TO-KELVO-CHECK]
// Last lines: check panels 4 line_share X cpu Y
//             check line_share X cpu Y
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

Run runOnce(const char* program, const std::filesystem::path& out, int panels) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) std::exit(2);
    const std::string report = (out / "report").string();
    const std::string junit = (out / "check.xml").string();
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<const char*> args = {program};
        for (int i = 0; i < panels; ++i) args.push_back("display");
        for (const char* a : {"--erase", "--report", report.c_str(), "--junit", junit.c_str()}) args.push_back(a);
        args.push_back(nullptr);
        execv(program, const_cast<char* const*>(args.data()));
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

}  // namespace

int main(int argc, char** argv) {
    const char* program = argc > 1 ? argv[1] : KELVO_CHECK_PATH;
    char folder[] = "/tmp/zad-check-pace-XXXXXX";
    if (!mkdtemp(folder)) return 2;
    std::vector<double> shares[2], cpus[2];
    const int panelCounts[2] = {kPanels, 1};
    for (int k = 0; k < 2; ++k) {
        const int panels = panelCounts[k];
        std::printf("kelvo-check against %d built-in display%s, 19200 baud, every step with --erase and both reports\n",
                    panels, panels == 1 ? "" : "s at once");
        for (int i = 0; i < kRuns; ++i) {
            const Run r = runOnce(program, folder, panels);
            if (!r.ok) {
                std::filesystem::remove_all(folder);
                return 1;
            }
            // The panel furthest from its line's pace speaks for the run.
            double least = 1e9;
            for (std::size_t p = 0; p < r.lineTime.size(); ++p) {
                const double share = (r.lineTime[p] + r.eraseWaited[p]) / r.elapsed;
                least = std::min(least, share);
                std::printf("  run %d, panel %zu: line time of the bytes sent %.3f s + erase waited %.3f s, "
                            "line_share %.3f\n",
                            i + 1, p + 1, r.lineTime[p], r.eraseWaited[p], share);
            }
            shares[k].push_back(least);
            cpus[k].push_back(r.cpu / r.elapsed);
            std::printf("  run %d: elapsed %.3f s; processor %.3f s\n", i + 1, r.elapsed, r.cpu);
        }
    }
    std::filesystem::remove_all(folder);
    std::printf("check panels %d line_share %.3f cpu %.4f\n", kPanels, median(shares[0]), median(cpus[0]));
    std::printf("check line_share %.3f cpu %.4f\n", median(shares[1]), median(cpus[1]));
    return 0;
}
