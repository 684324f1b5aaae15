// The BIOS tick count as milliseconds.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/dos/tick_clock.h"

namespace {

const double kMsPerTick = 65536.0 * 1000.0 / (14318180.0 / 12.0);

TEST(DosTickClock, ConvertsTicksToMilliseconds) {
    for (uint32_t ticks : {0u, 1u, 18u, 182u, 1092u, 65543u, uint32_t(dos::TICKS_PER_DAY)}) {
        double exact = ticks * kMsPerTick;
        EXPECT_NEAR(double(dos::ticksToMs(ticks)), exact, 1.0 + exact * 1e-6) << ticks << " ticks";
    }
}

TEST(DosTickClock, StepsEvenlyAcrossTheMillisecondWrap) {
    // The clock wraps at 2^32 ms like any other: a difference taken across
    // the wrap is still one tick's worth.
    uint32_t aroundWrap = uint32_t(4294967296.0 / kMsPerTick);
    for (uint32_t t = aroundWrap - 3; t != aroundWrap + 3; t++) {
        uint32_t step = dos::ticksToMs(t + 1) - dos::ticksToMs(t);
        EXPECT_TRUE(step == 54 || step == 55) << "at tick " << t << ": " << step;
    }
}

TEST(DosTickClock, CountsAcrossMidnight) {
    struct Case {
        uint32_t last, now, ticks;
    } cases[] = {
        {100, 100, 0},
        {100, 118, 18},
        {dos::TICKS_PER_DAY - 1, 0, 1},
        {dos::TICKS_PER_DAY - 16, 5, 21},
    };
    for (const Case& c : cases) EXPECT_EQ(dos::ticksBetween(c.last, c.now), c.ticks) << c.last << " -> " << c.now;
}

}  // namespace
