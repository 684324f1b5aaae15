// The protocol between the CPU and the line in real time, driven one step at
// a time on the chips: the test decides when the interrupt entry and the
// line each take their step.
#include <gtest/gtest.h>

#include <chrono>

#include "sim/pc/machine.h"
#include "sim/wire/line_timing.h"

namespace sim {
namespace {

using U = Uart8250;
using std::chrono::microseconds;
constexpr uint16_t kCom1 = 0x3F8;

// COM1 at 115200 8N1 with its THR-empty interrupt on and IRQ 4 unmasked, as
// a driver leaves it; then one byte written, which starts a frame.
struct SendingMachine {
    Machine m;
    LineExchanges x;
    Nanos frame{0};

    SendingMachine() {
        m.fitUart(0);
        x[0].fitted = true;
        out(kCom1 + U::kLcr, U::kLcrDlab);
        out(kCom1 + U::kData, 1);
        out(kCom1 + U::kIer, 0);
        out(kCom1 + U::kLcr, 0x03);
        out(kCom1 + U::kMcr, U::kMcrDtr | U::kMcrRts | U::kMcrOut2);
        out(Pic8259::kCommandPort + Pic8259::kOffMask, uint8_t(Pic8259::kBiosMask & ~0x10));
        out(kCom1 + U::kIer, U::kIerThre);
        frame = m.uartForTests(0)->frameTime();
    }
    Followup out(uint16_t port, uint8_t value, Nanos at = Nanos(0)) {
        Followup f;
        m.out(port, value, at, f);
        return f;
    }
    uint8_t in(uint16_t port, Nanos at = Nanos(0)) {
        Followup f;
        return m.in(port, at, f);
    }
    // The handler's own steps for THR-empty: the cause read, the end of
    // interrupt at the PIC.
    void serveThre(Nanos at) {
        in(kCom1 + U::kIir, at);
        out(Pic8259::kCommandPort, Pic8259::kOcw2Eoi, at);
    }
};

// Whichever side steps first, once the entry has ended the line does not
// hold a frame back: either it saw the entry over and sent, or the entry's
// end learns of the hold in the same step as it ends (and wakes the line).
TEST(CpuLineProtocol, NoHoldOutlivesTheEntry) {
    for (const bool lineStepsFirst : {true, false}) {
        SCOPED_TRACE(lineStepsFirst ? "the line steps inside the entry" : "the entry ends first");
        SendingMachine s;
        const Followup started = s.out(kCom1 + U::kData, 'A');
        ASSERT_TRUE(started.raise) << "THR moved into the shift register: THR-empty is pending";
        const Nanos due = s.frame;
        EXPECT_EQ(started.lineDue, due);

        // The signal arrives: the CPU is in its entry and takes the request.
        s.m.beginEntry();
        const Machine::Acknowledged taken = s.m.acknowledge();
        ASSERT_TRUE(taken.handler.has_value());
        s.serveThre(microseconds(10));

        if (lineStepsFirst) {
            const Machine::LineStep held = s.m.stepLines(due, s.x, true);
            EXPECT_FALSE(s.x[0].sent.has_value()) << "the frame waits for the CPU still in its entry";
            EXPECT_EQ(held.next, due + Machine::kMaxCpuLag);
            const Machine::Acknowledged end = s.m.acknowledge();
            EXPECT_FALSE(end.handler.has_value());
            EXPECT_TRUE(end.lineWaits) << "the entry's end must wake the line that holds for it";
        } else {
            const Machine::Acknowledged end = s.m.acknowledge();
            EXPECT_FALSE(end.handler.has_value());
            EXPECT_FALSE(end.lineWaits);
        }
        s.m.stepLines(due, s.x, true);
        ASSERT_TRUE(s.x[0].sent.has_value()) << "with the entry over the frame ends";
        EXPECT_EQ(s.x[0].sent->byte, 'A');
        // Nothing is held any more: an entry now has nothing to wake.
        s.m.beginEntry();
        EXPECT_FALSE(s.m.acknowledge().lineWaits);
    }
}

// A request that the CPU has not taken yet, with interrupts enabled, also
// holds the frame; with interrupts disabled the CPU is not behind (the
// program chose not to be interrupted) and the line goes on.
TEST(CpuLineProtocol, AnEnabledRequestNotTakenHoldsTheFrame) {
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "interrupts enabled" : "interrupts disabled");
        SendingMachine s;
        s.out(kCom1 + U::kData, 'A');  // THR-empty is pending from here on
        s.m.setInterruptsEnabled(enabled);
        s.m.stepLines(s.frame, s.x, true);
        EXPECT_EQ(s.x[0].sent.has_value(), !enabled);
        // Past the longest wait the line goes on all the same.
        s.m.stepLines(s.frame + Machine::kMaxCpuLag, s.x, true);
        EXPECT_TRUE(s.x[0].sent.has_value());
    }
}

// The longest wait counts from what the CPU could have done: from the
// line's first look at a CPU behind (a line step that comes late, because
// the host paused the line's own thread, charges none of that pause to the
// CPU), and anew from each request the CPU serves meanwhile.
TEST(CpuLineProtocol, TheLongestWaitCountsFromWhatTheCpuCouldDo) {
    {
        SCOPED_TRACE("the line itself was paused");
        SendingMachine s;
        s.out(kCom1 + U::kData, 'A');  // THR-empty pending, interrupts enabled
        const Nanos paused = s.frame + 2 * Machine::kMaxCpuLag;
        const Machine::LineStep held = s.m.stepLines(paused, s.x, true);
        EXPECT_FALSE(s.x[0].sent.has_value()) << "the CPU had no time to serve: the frame waits";
        EXPECT_EQ(held.next, paused + Machine::kMaxCpuLag);
        s.m.stepLines(paused + Machine::kMaxCpuLag, s.x, true);
        EXPECT_TRUE(s.x[0].sent.has_value()) << "past the longest wait the line goes on";
    }
    {
        SCOPED_TRACE("the CPU serves, slowly");
        SendingMachine s;
        s.out(kCom1 + U::kData, 'A');
        s.m.stepLines(s.frame, s.x, true);
        ASSERT_FALSE(s.x[0].sent.has_value());
        // It takes the request just before the longest wait is over, and is
        // still in its handler a little after.
        s.m.beginEntry();
        ASSERT_TRUE(s.m.acknowledge().handler.has_value());
        s.m.stepLines(s.frame + Machine::kMaxCpuLag - microseconds(1), s.x, true);
        s.m.stepLines(s.frame + Machine::kMaxCpuLag + microseconds(1), s.x, true);
        EXPECT_FALSE(s.x[0].sent.has_value()) << "a CPU that served a request is waited for anew";
    }
}

// In real time a frame that ends late starts the next one so that they are
// never back to back: it ends on time, but never sooner than half a frame
// after the late step; a debt of kMaxDebtFrames or more is forgiven.
// Stepped, the line is exact.
TEST(CpuLineProtocol, LatenessIsRepaidNeverBackToBackAndLargeDebtsForgiven) {
    struct Case {
        const char* name;
        double lateFrames;
        bool realTime;
        double nextEndFrames;  // after the late step, in frames from it
    };
    const Case cases[] = {
        {"on time", 0.0, true, 1.0},
        {"a little late: the schedule holds", 0.3, true, 0.7},
        {"late by two frames: half a frame later", 2.0, true, 0.5},
        {"just under the largest debt", U::kMaxDebtFrames - 0.1, true, 0.5},
        {"a debt too large is forgiven", U::kMaxDebtFrames + 0.5, true, 1.0},
        {"stepped: exact, whatever the lateness", 2.0, false, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendingMachine s;
        s.m.setInterruptsEnabled(false);  // nobody serves: nothing to hold for
        s.out(kCom1 + U::kData, 'A');
        s.out(kCom1 + U::kData, 'B');
        const Nanos late = s.frame + Nanos(int64_t(c.lateFrames * double(s.frame.count())));
        s.m.stepLines(late, s.x, c.realTime);
        ASSERT_TRUE(s.x[0].sent.has_value());
        const Nanos nextEnd = s.m.uartForTests(0)->nextEvent();
        EXPECT_NEAR(double((nextEnd - late).count()), c.nextEndFrames * double(s.frame.count()), 2.0);
    }
}

}  // namespace
}  // namespace sim
