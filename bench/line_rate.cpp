// How close the driver on the simulated UART comes to the wire's limit, by
// the wall clock, and how long an interrupt takes from the IRQ line's rise
// to the handler, on an idle machine and beside two busy processes.
//
//   utilisation = bytes arrived at the far end / (elapsed s * baud / 10)   (8N1)
//
// Time that the host takes from the line (a paused clock thread) is not
// made up by sending faster, so it shows here as lost utilisation.
//
// Last line: utilisation 19200 X 115200 X latency_p99_us N loaded_p99_us M
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "async/async.h"
#include "bench/busy_processes.h"
#include "sim/pc/real_time_pc.h"

namespace {

using sim::Nanos;
using Clock = std::chrono::steady_clock;

class CountingEnd : public sim::LineEnd {
public:
    void fromUart(uint8_t, Nanos) override {
        last_.store(Clock::now().time_since_epoch().count());
        count_.fetch_add(1);
    }
    std::optional<uint8_t> toUart(Nanos) override { return std::nullopt; }
    size_t count() const { return count_.load(); }
    Clock::time_point last() const { return Clock::time_point(Clock::duration(last_.load())); }

private:
    std::atomic<size_t> count_{0};
    std::atomic<Clock::rep> last_{0};
};

struct Result {
    double utilisation;
    std::vector<double> latencyUs;
};

Result run(uint16_t baudArg, double baud, size_t bytes) {
    sim::RealTimePc pc;
    auto end = std::make_unique<CountingEnd>();
    CountingEnd& counter = *end;
    pc.fitUart(0, std::move(end));
    pc.keepLatencySamples();
    pc.start();
    if (AsyncInit(0) != 0) {
        std::fprintf(stderr, "AsyncInit failed\n");
        std::exit(1);
    }
    AsyncSet(baudArg, 3);
    AsyncHand(3);
    Clock::time_point start = Clock::now();
    for (size_t i = 0; i < bytes; ++i) AsyncOut(int16_t(i & 0xFF));
    while (counter.count() < bytes) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    double seconds = std::chrono::duration<double>(counter.last() - start).count();
    AsyncStop();
    return {double(bytes) / seconds / (baud / 10.0), pc.takeLatencySamples()};
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(p * double(v.size() - 1))];
}

}  // namespace

int main() {
    constexpr size_t kBytes = 64 * 1024;
    Result slow = run(19200, 19200, kBytes);
    Result fast = run(65535, 115200, kBytes);
    Result loaded;
    {
        BusyProcesses busy(2);
        loaded = run(65535, 115200, kBytes / 4);
    }
    std::vector<double> idle = slow.latencyUs;
    idle.insert(idle.end(), fast.latencyUs.begin(), fast.latencyUs.end());
    std::printf("bytes per run            %zu (loaded: %zu)\n", kBytes, kBytes / 4);
    std::printf("19200 baud  utilisation  %.4f\n", slow.utilisation);
    std::printf("115200 baud utilisation  %.4f\n", fast.utilisation);
    std::printf("loaded 115200 util.      %.4f\n", loaded.utilisation);
    std::printf("interrupts measured      %zu idle, %zu loaded\n", idle.size(), loaded.latencyUs.size());
    std::printf("latency median           %.1f us idle, %.1f us loaded\n", percentile(idle, 0.5),
                percentile(loaded.latencyUs, 0.5));
    std::printf("latency p99              %.1f us idle, %.1f us loaded\n", percentile(idle, 0.99),
                percentile(loaded.latencyUs, 0.99));
    std::printf("utilisation 19200 %.3f 115200 %.3f latency_p99_us %.0f loaded_p99_us %.0f\n", slow.utilisation,
                fast.utilisation, percentile(idle, 0.99), percentile(loaded.latencyUs, 0.99));
    return 0;
}
