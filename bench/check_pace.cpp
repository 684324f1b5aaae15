// A whole kelvo-check run against the built-in display (every step, the
// erase among them, with the HTML report and the JUnit file), measured from
// outside as CI would run it:
//   line_share  the line time of every byte the check sent plus the time it
//               waited for the erase, over the run's elapsed time: near 1
//               when the check is paced by the line and not by itself
//   cpu         the process's processor time over the elapsed time, as a
//               share of one core: near 0 when the check sleeps between
//               its batches and replies
// The median of kRuns runs.
//
// Usage: check_pace [PATH-TO-KELVO-CHECK]
// Last line: check line_share X cpu Y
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

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

struct Run {
    double elapsed = 0;
    double cpu = 0;
    double lineTime = 0;     // the bytes sent, at the line's rate
    double eraseWaited = 0;  // from EE to its ACK
    bool ok = false;
};

// The number after `label` in `text`, or -1.
double numberAfter(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + label.size());
}

Run runOnce(const char* program, const std::filesystem::path& out) {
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
        execl(program, program, "display", "--erase", "--report", report.c_str(), "--junit", junit.c_str(),
              static_cast<char*>(nullptr));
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
    const auto line = output.rfind("\nline: ");
    const std::string summary = line == std::string::npos ? std::string() : output.substr(line);
    r.lineTime = numberAfter(summary, "bytes (");
    r.eraseWaited = numberAfter(summary, "erase waited ");
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && r.lineTime > 0 && r.eraseWaited > 0;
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
    std::vector<double> shares, cpus;
    std::printf("kelvo-check against the built-in display, 19200 baud, every step with --erase and both reports\n");
    for (int i = 0; i < kRuns; ++i) {
        const Run r = runOnce(program, folder);
        if (!r.ok) {
            std::filesystem::remove_all(folder);
            return 1;
        }
        shares.push_back((r.lineTime + r.eraseWaited) / r.elapsed);
        cpus.push_back(r.cpu / r.elapsed);
        std::printf("  run %d: elapsed %.3f s; line time of the bytes sent %.3f s + erase waited %.3f s; "
                    "processor %.3f s\n",
                    i + 1, r.elapsed, r.lineTime, r.eraseWaited, r.cpu);
    }
    std::filesystem::remove_all(folder);
    std::printf("check line_share %.3f cpu %.4f\n", median(shares), median(cpus));
    return 0;
}
