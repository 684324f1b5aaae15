// The line as the clock runs it on the stepped PC: a new rate acts on a frame
// already on the wire, and a far end opens only when its port is used.  In
// real time: a far end is asked only when something it depends on changed,
// and nothing it has is missed for that.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/pc/real_time_pc.h"
#include "sim/pc/stepped_pc.h"
#include "base/start_thread.h"
#include "tests/sim/script_end.h"

namespace sim {
namespace {

using U = Uart8250;
using std::chrono::microseconds;
using std::chrono::milliseconds;
constexpr uint16_t kCom1 = 0x3F8;

void setDivisor(SteppedPc& pc, uint16_t divisor, uint8_t lcr = 0x03) {
    pc.out(kCom1 + U::kLcr, 0x80);
    pc.out(kCom1 + U::kData, uint8_t(divisor));
    pc.out(kCom1 + U::kIer, uint8_t(divisor >> 8));
    pc.out(kCom1 + U::kLcr, lcr);
}

// The baud generator changes at once: what is left of a frame in flight
// goes at the new rate from the moment of the change, in either direction.
TEST(LineClock, ANewRateActsOnTheFrameInFlight) {
    struct Case {
        const char* name;
        bool receive;
        uint16_t from, to;  // divisors
        uint8_t toLcr;
        Nanos changeAfter;
        Nanos frameEnds;  // from the frame's start
    };
    const Case cases[] = {
        // 300 baud 8N1: 33.3 ms a frame; halfway, 19200 finishes the other
        // half in 260 us.
        {"send, 300 to 19200 halfway", false, 384, 6, 0x03, Nanos(16'666'667), Nanos(16'666'667 + 260'416)},
        {"receive, 300 to 19200 halfway", true, 384, 6, 0x03, Nanos(16'666'667), Nanos(16'666'667 + 260'416)},
        // The power-on latch of 0 divides by 65536: 5.7 s a frame.  A
        // greeting that starts then must not deafen the port once it is set.
        {"receive at the power-on divisor, then 19200", true, 0, 6, 0x03, milliseconds(1),
         milliseconds(1) + microseconds(520)},
        // Two stop bits make the rest of the frame longer too.
        {"send, 9600 8N1 to 9600 8N2 at a fifth", false, 12, 12, 0x07, microseconds(208),
         microseconds(208) + microseconds(917)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptLine line;
        SteppedPc pc;
        pc.fitUart(0, std::make_unique<test::ScriptEnd>(line));
        pc.start();
        setDivisor(pc, c.from);
        Nanos start = pc.now();
        if (c.receive) {
            test::feed(line, {0x5A});
            pc.advance(Nanos(0));
        } else {
            pc.out(kCom1 + U::kData, 0x5A);
        }
        pc.advance(c.changeAfter);
        setDivisor(pc, c.to, c.toLcr);
        pc.advance(c.frameEnds - c.changeAfter - microseconds(2));
        EXPECT_EQ(pc.in(kCom1 + U::kLsr) & U::kLsrDataReady, 0);
        EXPECT_TRUE(line.sent.empty());
        pc.advance(microseconds(4));
        if (c.receive) {
            EXPECT_EQ(pc.in(kCom1 + U::kLsr) & U::kLsrDataReady, U::kLsrDataReady);
            EXPECT_EQ(pc.in(kCom1 + U::kData), 0x5A);
        } else {
            ASSERT_EQ(line.sent, std::vector<uint8_t>{0x5A});
            EXPECT_NEAR(double((line.sentAt[0] - start).count()), double(c.frameEnds.count()), 1000.0);
        }
    }
}

// A far end is opened when the program first writes its UART: reading a
// port (as a probe for a UART does) or leaving it alone opens nothing.
TEST(LineClock, AFarEndOpensOnlyWhenItsPortIsFirstWritten) {
    test::ScriptLine lines[2];
    int opened[2] = {0, 0};
    SteppedPc pc;
    for (int com = 0; com < 2; ++com)
        pc.fitUart(com, [&, com]() -> std::unique_ptr<LineEnd> {
            ++opened[com];
            return std::make_unique<test::ScriptEnd>(lines[com]);
        });
    pc.start();
    pc.in(0x2F8 + U::kLsr);
    pc.in(kCom1 + U::kIir);
    pc.advance(milliseconds(10));
    EXPECT_EQ(opened[0], 0);
    EXPECT_EQ(opened[1], 0);
    EXPECT_EQ(pc.farEndForTests(0), nullptr);

    setDivisor(pc, 6);
    pc.out(kCom1 + U::kMcr, 0x0B);
    pc.out(kCom1 + U::kData, 'A');
    pc.advance(milliseconds(10));
    EXPECT_EQ(opened[0], 1);
    EXPECT_EQ(opened[1], 0) << "COM2 was only read";
    EXPECT_EQ(lines[0].sent, std::vector<uint8_t>{'A'});
    EXPECT_EQ(lines[0].settings.divisor, 6u) << "the far end learns the settings made before it opened";
    EXPECT_TRUE(lines[0].settings.dtr);
}

// A far end with a byte that is ready only at a moment of its own (as a
// display's reply is), and a thread of its own that brings another byte and
// new modem lines, each with a wake (as a socket's or a device's does).
class TimedEnd : public LineEnd {
public:
    explicit TimedEnd(Nanos readyAt) : readyAt_(readyAt) {}
    void attach(std::function<void()> wake) override {
        std::lock_guard lock(mu_);
        wake_ = std::move(wake);
    }
    void fromUart(uint8_t, Nanos) override {}
    std::optional<uint8_t> toUart(Nanos now) override {
        std::lock_guard lock(mu_);
        if (timed_ && now >= readyAt_) {
            timed_.reset();
            deliveredAt_ = now;
            return 0xA5;
        }
        std::optional<uint8_t> byte = brought_;
        brought_.reset();
        return byte;
    }
    Nanos nextEvent(Nanos) const override {
        std::lock_guard lock(mu_);
        return timed_ ? readyAt_ : Nanos::max();
    }
    uint8_t modemLines() const override {
        std::lock_guard lock(mu_);
        return modem_;
    }
    // From the end's own thread.
    void bring(std::optional<uint8_t> byte, uint8_t modem) {
        std::function<void()> wake;
        {
            std::lock_guard lock(mu_);
            brought_ = byte;
            modem_ = modem;
            wake = wake_;
        }
        wake();
    }
    Nanos deliveredAt() const {
        std::lock_guard lock(mu_);
        return deliveredAt_;
    }

private:
    mutable std::mutex mu_;
    const Nanos readyAt_;
    std::optional<uint8_t> timed_ = 0xA5;
    std::optional<uint8_t> brought_;
    uint8_t modem_ = 0;
    Nanos deliveredAt_{0};
    std::function<void()> wake_;
};

// The program polls, never halts: the line clock keeps the line, waking
// for the line's own events and for the far end's wakes only.
TEST(RealTimeLine, AFarEndIsAskedAtItsOwnMomentAndAtItsWakesAndMissesNothing) {
    using Clock = std::chrono::steady_clock;
    RealTimePc pc;
    auto owned = std::make_unique<TimedEnd>(milliseconds(30));
    TimedEnd& end = *owned;
    pc.fitUart(0, std::move(owned));
    pc.start();
    pc.out(kCom1 + U::kLcr, 0x80);
    pc.out(kCom1 + U::kData, 1);  // 115200 baud
    pc.out(kCom1 + U::kIer, 0);
    pc.out(kCom1 + U::kLcr, 0x03);
    pc.out(kCom1 + U::kMcr, U::kMcrDtr | U::kMcrRts);
    auto waitFor = [&](auto condition) {
        const auto until = Clock::now() + std::chrono::seconds(2);
        while (!condition())
            if (Clock::now() > until) return false;
        return true;
    };
    auto dataReady = [&] { return (pc.in(kCom1 + U::kLsr) & U::kLsrDataReady) != 0; };

    ASSERT_TRUE(waitFor(dataReady)) << "the byte ready at the far end's own moment never came";
    EXPECT_EQ(pc.in(kCom1 + U::kData), 0xA5);
    EXPECT_GE(end.deliveredAt(), milliseconds(30)) << "nor before that moment";

    std::thread far = startThread("far end", [&] {
        std::this_thread::sleep_for(milliseconds(20));
        end.bring(0x5A, kModemCts | kModemDsr);
    });
    ASSERT_TRUE(waitFor(dataReady)) << "the byte that came with a wake never reached the UART";
    EXPECT_EQ(pc.in(kCom1 + U::kData), 0x5A);
    uint8_t msr = 0;
    ASSERT_TRUE(waitFor([&] { return ((msr |= pc.in(kCom1 + U::kMsr)) & 0xF0) == (kModemCts | kModemDsr); }))
        << "the modem lines that came with the wake never reached MSR";
    EXPECT_EQ(msr & (U::kMsrDeltaCts | U::kMsrDeltaDsr), U::kMsrDeltaCts | U::kMsrDeltaDsr);
    far.join();
}

}  // namespace
}  // namespace sim
