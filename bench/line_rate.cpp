// How close the driver on the simulated UART comes to the wire's limit, and
// how long an interrupt takes from the IRQ line's rise to the handler.
//
//   utilisation = bytes per second at the far end / (baud / 10)   (8N1)
//
// Last line: utilisation 19200 X.XXX 115200 X.XXX latency_p99_us N
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "async/async.h"
#include "sim/pc/pc.h"

namespace {

using sim::Nanos;

class CountingEnd : public sim::LineEnd {
public:
    void fromUart(uint8_t, Nanos now) override {
        if (count_++ == 0) first_ = now;
        last_ = now;
    }
    std::optional<uint8_t> toUart(Nanos) override { return std::nullopt; }
    size_t count() const { return count_.load(); }
    Nanos span() const { return last_ - first_; }

private:
    std::atomic<size_t> count_{0};
    Nanos first_{0}, last_{0};
};

struct Result {
    double utilisation;
    std::vector<double> latencyUs;
};

double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

Result run(uint16_t baudArg, double baud, size_t bytes, double* idleCpu) {
    sim::Pc pc(sim::Pc::Mode::kRealTime);
    auto end = std::make_unique<CountingEnd>();
    CountingEnd& counter = *end;
    pc.fitUart(0, std::move(end));
    pc.start();
    if (AsyncInit(0) != 0) {
        std::fprintf(stderr, "AsyncInit failed\n");
        std::exit(1);
    }
    AsyncSet(baudArg, 3);
    AsyncHand(3);
    if (idleCpu) {
        double before = cpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        *idleCpu = cpuSeconds() - before;
    }
    for (size_t i = 0; i < bytes; ++i) AsyncOut(int16_t(i & 0xFF));
    while (counter.count() < bytes) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    AsyncStop();
    double seconds = std::chrono::duration<double>(counter.span()).count();
    return {double(bytes - 1) / seconds / (baud / 10.0), pc.takeLatencySamples()};
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(p * double(v.size() - 1))];
}

}  // namespace

int main() {
    constexpr size_t kBytes = 64 * 1024;
    double idleCpu = 0;
    Result slow = run(19200, 19200, kBytes, &idleCpu);
    Result fast = run(65535, 115200, kBytes, nullptr);
    std::vector<double> all = slow.latencyUs;
    all.insert(all.end(), fast.latencyUs.begin(), fast.latencyUs.end());
    std::printf("bytes per run            %zu\n", kBytes);
    std::printf("cpu while idle (1 s)     %.3f s\n", idleCpu);
    std::printf("19200 baud  utilisation  %.4f\n", slow.utilisation);
    std::printf("115200 baud utilisation  %.4f\n", fast.utilisation);
    std::printf("interrupts measured      %zu\n", all.size());
    std::printf("latency median           %.1f us\n", percentile(all, 0.5));
    std::printf("latency p99              %.1f us\n", percentile(all, 0.99));
    std::printf("utilisation 19200 %.3f 115200 %.3f latency_p99_us %.0f\n", slow.utilisation, fast.utilisation,
                percentile(all, 0.99));
    return 0;
}
