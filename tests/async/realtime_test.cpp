// The driver on the real-time PC: interrupts arrive asynchronously between
// any two steps of the program.
#include <gtest/gtest.h>

#include <chrono>

#include "async/async.h"
#include "sim/pc/pc.h"
#include "tests/sim/script_end.h"

namespace sim::test {
namespace {

uint8_t pattern(size_t i) { return uint8_t((i * 2654435761u) >> 13); }

// A mebibyte each way at 115200 baud, both rings wrapping over a hundred
// times, with the program spinning in AsyncOut's wait and in AsyncIn while
// the handler runs in between.  Catches a ring index published before its
// byte or in two halves, a handler entered in the middle of a port access or
// nested in itself, and the lost-wakeup race where the handler switches
// THR-empty off just as AsyncOut queues a byte (the byte would then sit in
// the ring until the next AsyncOut).
TEST(RealTimeDriver, MebibyteEachWayThroughAnEchoingLineArrivesIntact) {
    ScriptLine line;
    line.echo = true;
    Pc pc(Pc::Mode::kRealTime);
    pc.fitUart(0, std::make_unique<ScriptEnd>(line));
    pc.start();
    ASSERT_EQ(AsyncInit(0), 0);
    AsyncSet(65535, 3);  // divisor 1: 115200 baud
    AsyncHand(3);

    constexpr size_t kBytes = size_t(1) << 20;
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
    EXPECT_EQ(AsyncStat() & 0x02, 0) << "no receiver overrun";
    AsyncStop();
}

}  // namespace
}  // namespace sim::test
