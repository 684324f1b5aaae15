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
// And the processor time per graphics page of runs that draw ten pages (F7
// ten times: 3,715 bytes, 1.93 s of line at 19200 baud) on each far end: the
// built-in display, a TCP peer and a pty device (the peer and the device's
// other side are this program's own and only read).  Each beyond a run that
// only starts and ends (F10), as DOSBox's is beyond a session that sends no
// page; the whole runs' figures follow.  Set against DOSBox running
// ZADEVAZAD.COM on the same pages (bench/dos_line_rate.py --per-page-only,
// where the DOS program is built and DOSBox installed), and on the pty
// device against picocom relaying the same bytes to a pty, one byte per
// write at the line's pace, beyond picocom started and ended with nothing to
// relay (where picocom is installed).
//
// Usage: cpu_cost [PATH-TO-ZADEVAZAD]
// Last line: cpu send19200 A duplex115200 B wait C idle D frame_times N
//            page_ms display E tcp F pty G [dosbox H] [picocom I]
// (page_ms: beyond the start, in milliseconds)
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// Starts the console on COM1 with `setting` at its far end (the default
// when null), its output to nowhere and its standard input a pipe, whose
// writing end it gives in `keys`.
pid_t startConsole(const char* program, const char* setting, int& keys) {
    int in[2];
    if (pipe(in) != 0) std::exit(2);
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
    keys = in[1];
    return pid;
}

void writeAll(int fd, const std::string& bytes) {
    if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::exit(2);
}

// Runs the console with `setting` at COM1's far end, writes `keys` to its
// standard input, waits `holdOpen`, writes `lastKeys`, closes the input and
// waits for its end.  Gives its processor time from kSettle after its start
// to its end, over that time.
double programShare(const char* program, const char* setting, const std::string& keys,
                    std::chrono::milliseconds holdOpen, const std::string& lastKeys) {
    Clock::time_point start = Clock::now();
    int in = -1;
    pid_t pid = startConsole(program, setting, in);
    auto put = [&](const std::string& bytes) { writeAll(in, bytes); };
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
    close(in);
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

// ---- CPU per page ------------------------------------------------------------

constexpr int kPages = 10;
constexpr size_t kPageRunBytes = 3715;  // the start-up's five bytes and ten pages

double cpuOfChild(pid_t pid) {
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a measured program did not end with status 0\n");
        std::exit(1);
    }
    return cpuOf(ru);
}

// Reads one side of a link to its end (or until told to stop), keeping what
// came.
class Drain {
public:
    explicit Drain(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~Drain() { finish(); }
    void finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    const std::string& bytes() const { return bytes_; }

private:
    void run() {
        char buffer[4096];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) return;
            bytes_.append(buffer, size_t(n));
        }
    }
    int fd_;
    std::atomic<bool> stop_{false};
    std::string bytes_;
    std::thread thread_;
};

// The console's whole run with `keys` on standard input and COM1 at
// `setting`: its processor time.
double consoleRun(const char* program, const std::string& setting, const std::string& keys) {
    int in = -1;
    pid_t pid = startConsole(program, setting.c_str(), in);
    writeAll(in, keys);
    close(in);
    return cpuOfChild(pid);
}

// A run's processor time per page: of the whole run, and beyond a run
// that only starts and ends.
struct PerPage {
    double whole = -1;
    double beyondStart = -1;
    bool measured() const { return whole >= 0; }
};
PerPage perPage(double run, double bare) { return {run / kPages, (run - bare) / kPages}; }

struct PageCosts {
    PerPage display, tcp, pty;
    std::string stream;  // what the line carried, for the relay
};

// Runs on a TCP peer of this program's own, which reads everything until
// the console closes the connection: the run's processor time, and in
// `received` what came.
double onTcpPeer(const char* program, const std::string& keys, std::string* received);

PageCosts consolePageCosts(const char* program, const std::string& pages, const std::string& f10) {
    PageCosts c;
    c.display = perPage(consoleRun(program, "display", pages), consoleRun(program, "display", f10));
    c.tcp = perPage(onTcpPeer(program, pages, &c.stream), onTcpPeer(program, f10, nullptr));

    int master = -1, slave = -1;
    char path[64];
    if (openpty(&master, &slave, path, nullptr, nullptr) != 0) std::exit(2);
    {
        Drain drain(master);
        const double run = consoleRun(program, path, pages);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        drain.finish();
        if (drain.bytes().size() != kPageRunBytes) {
            std::fprintf(stderr, "the pty device got %zu bytes, not %zu\n", drain.bytes().size(), kPageRunBytes);
            std::exit(1);
        }
        c.pty = perPage(run, consoleRun(program, path, f10));
    }
    close(master);
    close(slave);
    if (c.stream.size() != kPageRunBytes) {
        std::fprintf(stderr, "the TCP peer got %zu bytes, not %zu\n", c.stream.size(), kPageRunBytes);
        std::exit(1);
    }
    return c;
}

double onTcpPeer(const char* program, const std::string& keys, std::string* received) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        std::exit(2);
    std::string got;
    std::thread peer([&] {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 30000) != 1) return;  // no console came: it says why
        int connection = accept(listener, nullptr, nullptr);
        if (connection < 0) return;
        // Everything until the console closes the connection at its end.
        char buffer[4096];
        ssize_t n;
        while ((n = read(connection, buffer, sizeof buffer)) > 0) got.append(buffer, size_t(n));
        close(connection);
    });
    const double cpu = consoleRun(program, "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port)), keys);
    peer.join();
    close(listener);
    if (received) *received = got;
    return cpu;
}

constexpr const char* kPicocom = "/usr/bin/picocom";

// picocom relaying `stream` to a pty device, fed one byte per write at the
// line's pace from a terminal of its own: its processor time.
double picocomRelay(const std::string& stream) {
    const char* picocom = kPicocom;
    int keysMaster, keysSlave, lineMaster, lineSlave;
    char linePath[64];
    if (openpty(&keysMaster, &keysSlave, nullptr, nullptr, nullptr) != 0 ||
        openpty(&lineMaster, &lineSlave, linePath, nullptr, nullptr) != 0)
        std::exit(2);
    Drain drain(lineMaster);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(keysSlave, STDIN_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(picocom, picocom, "--no-escape", "--quiet", "--nolock", "--baud", "19200", "--exit-after", "300",
              linePath, static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // picocom sets its terminal up
    const Clock::time_point start = Clock::now();
    const auto byteTime = std::chrono::nanoseconds(1'000'000'000LL * 10 / 19200);
    for (size_t i = 0; i < stream.size(); ++i) {
        std::this_thread::sleep_until(start + byteTime * i);
        if (write(keysMaster, &stream[i], 1) != 1) std::exit(2);
    }
    const double cpu = cpuOfChild(pid);
    drain.finish();
    if (drain.bytes() != stream) {
        std::fprintf(stderr, "picocom relayed %zu bytes, not the %zu sent\n", drain.bytes().size(), stream.size());
        std::exit(1);
    }
    for (int fd : {keysMaster, keysSlave, lineMaster, lineSlave}) close(fd);
    return cpu;
}

// Not measured where picocom is missing.
PerPage picocomPerPage(const std::string& stream) {
    if (access(kPicocom, X_OK) != 0) return {};
    return perPage(picocomRelay(stream), picocomRelay(""));
}

// DOSBox's processor time per page on the same pages; not measured where
// it cannot run here.
PerPage dosboxPerPage() {
    PerPage p;
#ifdef ZAD_DOS_CPU_PER_PAGE
    std::FILE* out = popen(ZAD_DOS_CPU_PER_PAGE " 2>&1", "r");
    if (!out) return p;
    char line[512];
    while (std::fgets(line, sizeof line, out)) {
        double whole, beyond;
        if (std::sscanf(line, "dosbox_cpu_per_page_ms %lf beyond_start_ms %lf", &whole, &beyond) == 2)
            p = {whole / 1000, beyond / 1000};
    }
    pclose(out);
#endif
    return p;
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

    const PageCosts page = consolePageCosts(program, pages, f10);
    const PerPage picocom = picocomPerPage(page.stream);
    const PerPage dosbox = dosboxPerPage();
    auto row = [&](const char* name, const PerPage& mine, bool againstPicocom) {
        std::printf("  %-30s %6.2f ms", name, mine.beyondStart * 1000);
        if (dosbox.measured()) std::printf(", %.2f of DOSBox's", mine.beyondStart / dosbox.beyondStart);
        if (againstPicocom && picocom.measured())
            std::printf(", %.2f of picocom's", mine.beyondStart / picocom.beyondStart);
        std::printf(" (whole run %.2f ms", mine.whole * 1000);
        if (dosbox.measured()) std::printf(", %.2f of DOSBox's", mine.whole / dosbox.whole);
        if (againstPicocom && picocom.measured()) std::printf(", %.2f of picocom's", mine.whole / picocom.whole);
        std::printf(")\n");
    };
    std::printf("cpu per graphics page, ten pages (%zu bytes at 19200 baud), beyond the start:\n", kPageRunBytes);
    row("console, built-in display", page.display, false);
    row("console, TCP peer", page.tcp, false);
    row("console, pty device", page.pty, true);
    if (dosbox.measured())
        std::printf("  %-30s %6.2f ms (whole session %.2f ms)\n", "DOSBox running ZADEVAZAD.COM", dosbox.beyondStart * 1000,
                    dosbox.whole * 1000);
    else
        std::printf("  DOSBox: not measured (no DOS program or no dosbox here)\n");
    if (picocom.measured())
        std::printf("  %-30s %6.2f ms (whole run %.2f ms)\n", "picocom relaying them", picocom.beyondStart * 1000,
                    picocom.whole * 1000);
    else
        std::printf("  picocom: not measured (not installed)\n");

    std::printf("cpu send19200 %.3f duplex115200 %.3f wait %.3f idle %.4f frame_times %.0f page_ms display %.2f tcp %.2f "
                "pty %.2f",
                send, duplex, wait, idle, g_frameTimes, page.display.beyondStart * 1000, page.tcp.beyondStart * 1000,
                page.pty.beyondStart * 1000);
    if (dosbox.measured()) std::printf(" dosbox %.2f", dosbox.beyondStart * 1000);
    if (picocom.measured()) std::printf(" picocom %.2f", picocom.beyondStart * 1000);
    std::printf("\n");
    return 0;
}
