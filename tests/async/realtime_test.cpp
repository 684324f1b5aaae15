// The driver on the real-time PC: interrupts arrive asynchronously between
// any two steps of the program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "async/async.h"
#include "bench/busy_processes.h"
#include "channel/comm.h"
#include "sim/line/display_end.h"
#include "sim/pc/real_time_pc.h"
#include "tests/sim/script_end.h"

// The channel reports on the console; here that is standard error.
int PlatPrintf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = std::vfprintf(stderr, fmt, args);
    va_end(args);
    return n;
}
void PlatFlush(void) {}

namespace sim::test {
namespace {

uint8_t pattern(size_t i) { return uint8_t((i * 2654435761u) >> 13); }

// A mebibyte each way at 115200 baud, both rings wrapping over a hundred
// times, with the program spinning in AsyncOut's wait and in AsyncIn while
// the handler runs in between.  Catches a ring index published before its
// byte or in two halves, a handler entered in the middle of a port access or
// nested in itself, the lost-wakeup race where the handler switches
// THR-empty off just as AsyncOut queues a byte, and a line that runs ahead
// of a CPU the host has paused (an overrun, or the receive ring's drop).
void sendEachWay(size_t bytes, const std::function<void()>& afterStart = {}) {
    ScriptLine line;
    line.echo = true;
    RealTimePc pc;
    pc.fitUart(0, std::make_unique<ScriptEnd>(line));
    pc.start();
    ASSERT_EQ(AsyncInit(0), 0);
    AsyncSet(65535, 3);  // divisor 1: 115200 baud
    AsyncHand(3);
    if (afterStart) afterStart();

    const size_t kBytes = bytes;
    size_t sent = 0, received = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    while (received < kBytes) {
        if (sent < kBytes) AsyncOut(pattern(sent++));
        bool progressed = false;
        while (AsyncInStat() > 0) {
            int16_t byte = AsyncIn();
            ASSERT_EQ(byte, pattern(received)) << "at byte " << received << " LSR " << (AsyncStat() & 0xFF);
            ++received;
            progressed = true;
        }
        auto now = std::chrono::steady_clock::now();
        if (progressed) lastProgress = now;
        ASSERT_LT(now - lastProgress, std::chrono::seconds(5))
            << "line stalled with " << sent << " sent and " << received << " received";
    }
    EXPECT_EQ(AsyncStat() & ASYNC_LSR_OVERRUN, 0) << "no receiver overrun";
    EXPECT_EQ(AsyncOutLost(), 0) << "AsyncOut dropped nothing";
    AsyncStop();
}

void sendAMebibyteEachWay() { sendEachWay(size_t(1) << 20); }

TEST(RealTimeDriver, MebibyteEachWayThroughAnEchoingLineArrivesIntact) { sendAMebibyteEachWay(); }

// The interrupt entry's signal sent to the process from outside, over and
// over, while the line runs both ways: the kernel may hand it to any thread
// that does not block it (here the sender itself, which passes it on to the
// program's thread) or to the program's thread in the middle of anything.
// A spurious entry finds nothing to do; nothing hangs and no byte is lost.
TEST(RealTimeDriver, TheInterruptSignalFromOutsideNeitherHangsNorLosesAByte) {
    std::atomic<bool> done{false};
    std::thread sender;
    sendEachWay(size_t(64) << 10, [&] {
        sender = std::thread([&] {
            while (!done.load()) {
                kill(getpid(), SIGUSR2);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    });
    done.store(true);
    sender.join();
}

// The same with both cores kept busy by other processes: the host now pauses
// the program and the line clock often, and neither may lose a byte for it.
TEST(RealTimeDriver, MebibyteEachWayArrivesIntactBesideTwoBusyProcesses) {
    BusyProcesses busy(2);
    ASSERT_EQ(busy.count(), 2u);
    sendAMebibyteEachWay();
}

// The built-in display, but one that greets the moment the cable is in,
// long before the port is set up.
class GreetingDisplay : public LineEnd {
public:
    explicit GreetingDisplay(std::string greeting) : greeting_(std::move(greeting)) {}
    void fromUart(uint8_t byte, Nanos now) override { display_.fromUart(byte, now); }
    std::optional<uint8_t> toUart(Nanos now) override {
        if (next_ < greeting_.size()) return uint8_t(greeting_[next_++]);
        return display_.toUart(now);
    }
    Nanos nextEvent(Nanos now) const override { return display_.nextEvent(now); }

private:
    std::string greeting_;
    size_t next_ = 0;
    DisplayEnd display_;
};

// The greeting's first frame starts at the power-on divisor (5.7 s a byte);
// the port's set-up must speed it up rather than leave the first query to
// time out behind it.
TEST(RealTimeDriver, AGreetingBeforeThePortIsSetUpDoesNotHoldUpTheFirstReply) {
    RealTimePc pc;
    pc.fitUart(0, std::make_unique<GreetingDisplay>("KELVO bereit\r\n"));
    pc.start();
    ASSERT_EQ(AsyncInit(0), 0);
    AsyncSet(COMM_BAUD, 3);
    AsyncHand(3);
    printfComm("\x1b?V");
    char reply[20];
    ASSERT_EQ(waitCommESC(reply, ';', 19), 1) << "timed out";
    EXPECT_STREQ(reply, "\x1b?VKELVO-EMU 1.0;");
    AsyncStop();
}

}  // namespace
}  // namespace sim::test
