// The CPU's doors on the real-time PC, while interrupts arrive through the
// signal: vectors changed in the middle of traffic, and the interrupt flag
// as a handler and the program each set it.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "async/async.h"
#include "platform.h"
#include "sim/pc/real_time_pc.h"
#include "base/start_thread.h"
#include "tests/sim/script_end.h"

namespace sim::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using U = Uart8250;
constexpr uint16_t kCom1 = 0x3F8;

// A hang ends the test process with a message instead of ctest's timeout:
// the program's thread may be stuck for good, so nothing else could report.
class HangGuard {
public:
    HangGuard(std::chrono::seconds bound, const char* what) {
        thread_ = startThread("hang guard", [this, bound, what] {
            std::unique_lock lock(mu_);
            if (!done_cv_.wait_for(lock, bound, [this] { return done_; })) {
                std::fprintf(stderr, "hung for %llds: %s\n", static_cast<long long>(bound.count()), what);
                std::_Exit(1);
            }
        });
    }
    ~HangGuard() {
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mu_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

uint8_t pattern(size_t i) { return uint8_t((i * 2654435761u) >> 13); }

void firstProbe() {}
void secondProbe() {}

// The program reads and writes vectors without CLI around them, as DOS's
// services allow, while the line clock's interrupts come in through the
// signal at any moment (the program never halts here, so the clock keeps
// the line).  A vector door that took the chip lock outside the CPU's
// discipline left an entry waiting for the lock that its own thread held.
TEST(RealTimeDoors, VectorsReadAndWrittenWhileInterruptsFlowBothWays) {
    ScriptLine line;
    line.echo = true;
    RealTimePc pc;
    pc.fitUart(0, std::make_unique<ScriptEnd>(line));
    pc.start();
    std::array<Handler, 256> before{};
    for (int v = 0; v < 256; ++v) before[v] = pc.getVector(uint8_t(v));

    HangGuard guard(60s, "vector doors beside the interrupt entry");
    ASSERT_EQ(AsyncInit(0), 0);
    AsyncSet(65535, 3);  // divisor 1: 115200 baud
    AsyncHand(3);
    constexpr uint8_t kFreeVector = 0x60;
    // A few seconds, and in any case thousands of bytes each way: every one
    // is an entry through the signal at some moment of the loop, however
    // slowly a loaded host runs the line.
    constexpr size_t kEnoughBytes = 2000;
    size_t sent = 0, received = 0, doorCalls = 0;
    const auto end = Clock::now() + 3s;
    while (Clock::now() < end || received < kEnoughBytes) {
        while (AsyncOutStat() < 64) AsyncOut(pattern(sent++));
        while (AsyncInStat() > 0) {
            ASSERT_EQ(AsyncIn(), pattern(received)) << "at byte " << received << ", LSR " << (AsyncStat() & 0xFF);
            ++received;
        }
        const PlatVector probe = (doorCalls & 1) ? firstProbe : secondProbe;
        PlatSetVect(kFreeVector, probe);
        ASSERT_EQ(PlatGetVect(kFreeVector), probe);
        ASSERT_EQ(PlatGetVect(0x0C), &AsyncIrqHandler);
        ++doorCalls;
    }
    AsyncStop();
    EXPECT_GT(doorCalls, kEnoughBytes);

    for (int v = 0; v < 256; ++v) {
        const Handler expected = v == kFreeVector ? ((doorCalls - 1) & 1 ? firstProbe : secondProbe) : before[v];
        EXPECT_EQ(pc.getVector(uint8_t(v)), expected) << "vector " << v;
    }
}

std::atomic<int> g_entries{0};
RealTimePc* g_pc = nullptr;

// Takes the byte and ends the interrupt, with a CLI of its own on the way,
// as a handler that guards its own steps may do; it returns without STI
// (the return from the interrupt puts the flag back).
void rxHandlerWithCli() {
    g_pc->cli();
    (void)g_pc->in(kCom1 + U::kIir);
    (void)g_pc->in(kCom1 + U::kData);
    g_pc->out(Pic8259::kCommandPort, Pic8259::kOcw2Eoi);
    g_entries.fetch_add(1);
}

bool waitForEntries(int count, std::chrono::milliseconds bound) {
    const auto end = Clock::now() + bound;
    while (g_entries.load() < count && Clock::now() < end) std::this_thread::sleep_for(1ms);
    return g_entries.load() >= count;
}

// A CLI inside a handler that the signal entered must not leave the entry
// believing the signal blocked once the handler has returned: the program's
// own CLI afterwards still holds every interrupt back until its STI.
TEST(RealTimeDoors, ACliInsideAHandlerLeavesTheProgramsCliWorking) {
    ScriptLine line;
    RealTimePc pc;
    pc.fitUart(0, std::make_unique<ScriptEnd>(line));
    pc.start();
    g_pc = &pc;
    g_entries.store(0);
    pc.setVector(0x0C, rxHandlerWithCli);
    pc.out(kCom1 + U::kLcr, U::kLcrDlab);
    pc.out(kCom1 + U::kData, 1);
    pc.out(kCom1 + U::kIer, 0);
    pc.out(kCom1 + U::kLcr, 0x03);
    pc.out(kCom1 + U::kMcr, U::kMcrDtr | U::kMcrRts | U::kMcrOut2);
    pc.out(kCom1 + U::kIer, U::kIerRx);
    pc.out(Pic8259::kCommandPort + Pic8259::kOffMask, uint8_t(Pic8259::kBiosMask & ~0x10));

    // The program sleeps outside the PC's halt: the line clock keeps the
    // line, and the byte's interrupt comes in through the signal.
    feed(line, {0x41});
    ASSERT_TRUE(waitForEntries(1, 2000ms)) << "the first byte never entered";

    pc.cli();
    feed(line, {0x42});
    std::this_thread::sleep_for(100ms);  // a hundred frame times at 115200
    EXPECT_EQ(g_entries.load(), 1) << "an interrupt entered between CLI and STI";
    pc.sti();
    EXPECT_TRUE(waitForEntries(2, 2000ms)) << "the held interrupt never entered after STI";
    g_pc = nullptr;
}

}  // namespace
}  // namespace sim::test
