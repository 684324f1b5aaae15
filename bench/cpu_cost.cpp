// The whole process's processor time as a share of one core (getrusage
// against the wall clock) in four situations of daily use:
//   send19200     the console draws ten graphics pages at 19200 baud
//   duplex115200  the driver sends and receives at once through an echoing
//                 far end at 115200 baud, the program idling when it waits
//   wait          the console waits for a display that never answers (F5, F5)
//   idle          the console waits for a key
// A real PC would halt between interrupts, and serial terminals block in
// poll: each share should be near 0.
//
// It also counts the frame times of the four situations, so that the system
// calls of a whole run, counted from outside (strace -f -c -o FILE
// cpu_cost), come to a figure per frame time with one division.  The three
// at 19200 baud count theirs from their start to their end (1920 a second:
// the line and the waits pace them); the duplex one counts the frame times
// that its bytes need at 115200 (32 KiB each way: 32768), so that a run made
// slower (by strace, say) is not credited with frame times it did not need.
//
// Usage: cpu_cost [PATH-TO-ZADEVAZAD]
// Last line: cpu send19200 A duplex115200 B wait C idle D frame_times N
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "async/async.h"
#include "platform.h"
#include "sim/pc/real_time_pc.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }
double cpuOf(const rusage& ru) { return seconds(ru.ru_utime) + seconds(ru.ru_stime); }

// Processor time of every thread of `pid` so far, from the scheduler's own
// account (nanoseconds; the same sum that getrusage reports).
double cpuSecondsSoFar(pid_t pid) {
    double total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream stat(task.path() / "schedstat");
        double ns = 0;
        if (stat >> ns) total += ns / 1e9;
    }
    return total;
}

// The program's start (loading, fonts, terminal) is no part of the
// situation measured: its account starts this long after the program.
constexpr std::chrono::milliseconds kSettle(300);

// Frames a second of 8N1 (ten bits) at `baud`.
constexpr double framesPerSecond(double baud) { return baud / 10.0; }

// The frame times of the whole run, situation by situation.
double g_frameTimes = 0;
void countFrameTimes(Clock::duration lasted, double baud) {
    g_frameTimes += std::chrono::duration<double>(lasted).count() * framesPerSecond(baud);
}

// Runs the console with `setting` at COM1's far end, writes `keys` to its
// standard input, waits `holdOpen`, writes `lastKeys`, closes the input and
// waits for its end.  Gives its processor time from kSettle after its start
// to its end, over that time.
double programShare(const char* program, const char* setting, const std::string& keys,
                    std::chrono::milliseconds holdOpen, const std::string& lastKeys) {
    int in[2];
    if (pipe(in) != 0) std::exit(2);
    Clock::time_point start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        close(in[0]);
        close(in[1]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (setting) setenv("ZADEVAZAD_COM1", setting, 1);
        else unsetenv("ZADEVAZAD_COM1");
        execl(program, program, "COM1", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    auto put = [&](const std::string& bytes) {
        if (!bytes.empty() && write(in[1], bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::exit(2);
    };
    put(keys);
    std::this_thread::sleep_until(start + kSettle);
    double settledCpu = cpuSecondsSoFar(pid);
    Clock::time_point settled = Clock::now();
    std::this_thread::sleep_until(start + std::max<Clock::duration>(holdOpen, kSettle));
    // Keys that end a wait end the account first: the program's ending is
    // no part of the wait.
    double heldCpu = cpuSecondsSoFar(pid);
    Clock::time_point held = Clock::now();
    put(lastKeys);
    close(in[1]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    Clock::time_point end = Clock::now();
    countFrameTimes(end - start, 19200);
    if (!lastKeys.empty()) {
        end = held;
        ru = {};
        ru.ru_utime.tv_sec = time_t(heldCpu);
        ru.ru_utime.tv_usec = long((heldCpu - double(time_t(heldCpu))) * 1e6);
    }
    double elapsed = std::chrono::duration<double>(end - settled).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s COM1 did not end with status 0\n", program);
        std::exit(1);
    }
    // Threads that ended in between leave the sum: never below nothing.
    return std::max(0.0, cpuOf(ru) - settledCpu) / elapsed;
}

class EchoEnd : public sim::LineEnd {
public:
    void fromUart(uint8_t byte, sim::Nanos) override {
        std::lock_guard lock(mu_);
        queue_.push_back(byte);
    }
    std::optional<uint8_t> toUart(sim::Nanos) override {
        std::lock_guard lock(mu_);
        if (queue_.empty()) return std::nullopt;
        uint8_t byte = queue_.front();
        queue_.pop_front();
        return byte;
    }

private:
    std::mutex mu_;
    std::deque<uint8_t> queue_;
};

double duplexShare() {
    sim::RealTimePc pc;
    pc.fitUart(0, std::make_unique<EchoEnd>());
    pc.start();
    if (AsyncInit(0) != 0) std::exit(1);
    AsyncSet(65535, 3);
    AsyncHand(3);
    constexpr long kBytes = 32 * 1024;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    Clock::time_point start = Clock::now();
    long sent = 0, received = 0;
    while (received < kBytes) {
        while (sent < kBytes && AsyncOutStat() < 1024) AsyncOut(int16_t(sent++ & 0xFF));
        bool got = false;
        while (AsyncInStat() > 0) {
            AsyncIn();
            ++received;
            got = true;
        }
        if (!got) PlatIdle();
    }
    getrusage(RUSAGE_SELF, &after);
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    AsyncStop();
    g_frameTimes += double(kBytes);
    return (cpuOf(after) - cpuOf(before)) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    const char* program = argc > 1 ? argv[1] : ZAD_PROGRAM_PATH;
    using std::chrono::milliseconds;
    std::string pages;
    for (int i = 0; i < 10; ++i) pages += std::string("\x00\x41", 2);  // F7
    const std::string f5(std::string("\x00\x3F", 2) + std::string("\x00\x3F", 2));
    const std::string f10("\x00\x44", 2);

    double send = programShare(program, "display", pages, milliseconds(0), "");
    double duplex = duplexShare();
    double wait = programShare(program, "null", f5, milliseconds(0), "");
    double idle = programShare(program, "display", "", milliseconds(3000), f10);
    std::printf("program                  %s\n", program);
    std::printf("send 10 pages at 19200   %.4f of a core\n", send);
    std::printf("duplex at 115200         %.4f of a core\n", duplex);
    std::printf("waiting for a reply      %.4f of a core\n", wait);
    std::printf("idle in the key loop     %.4f of a core\n", idle);
    std::printf("frame times, all four    %.0f\n", g_frameTimes);
    std::printf("cpu send19200 %.3f duplex115200 %.3f wait %.3f idle %.4f frame_times %.0f\n", send, duplex, wait,
                idle, g_frameTimes);
    return 0;
}
