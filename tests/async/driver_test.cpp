/*
 * Exercises the serial driver and judges it by its port accesses, the interrupt vector and mask
 * bits it leaves, and the bytes that reach the far end. A byte passed to AsyncOut waits in the
 * transmit ring until a handler entry loads it into the UART. A received byte needs a frame of
 * line time and then an entry before AsyncIn can return it. Tests that move data therefore call
 * open() first and then mix driver calls with receive() or runFrames(), and the order of those
 * steps decides what is still queued.
 */
#include <gtest/gtest.h>

#include "tests/async/driver_fixture.h"

namespace sim::test {
namespace {

// kDlm and kIer are the same address: LCR bit 7 decides whether 0x3F8 and 0x3F9 reach the divisor
// latch or the data and interrupt enable registers.
constexpr uint16_t kLcr = 0x3FB, kDll = 0x3F8, kDlm = 0x3F9, kMcr = 0x3FC, kIer = 0x3F9;

using Driver = SteppedDriver;

TEST_F(Driver, SetWritesDivisorThenFrame) {
    ASSERT_EQ(AsyncInit(0), 0);
    struct Case {
        uint16_t baud;
        int16_t lcr;
        std::vector<PortAccess> writes;
    };
    // The divisor is 115200 / baud rounded down: 300 gives 384, written as 0x80 and 0x01, and
    // 60000 gives 1.92 and so 1. The leading 0xFF sets LCR bit 7 to open the latch, and the last
    // write must clear it again, which is why 0x83 ends as 0x03. Baud 0 has no divisor and writes
    // nothing.
    const Case cases[] = {
        {19200, 3, {Out(kLcr, 0xFF), Out(kDll, 0x06), Out(kDlm, 0x00), Out(kLcr, 0x03)}},
        {300, 3, {Out(kLcr, 0xFF), Out(kDll, 0x80), Out(kDlm, 0x01), Out(kLcr, 0x03)}},
        {110, 3, {Out(kLcr, 0xFF), Out(kDll, 1047 & 0xFF), Out(kDlm, 1047 >> 8), Out(kLcr, 0x03)}},
        {60000, 3, {Out(kLcr, 0xFF), Out(kDll, 0x01), Out(kDlm, 0x00), Out(kLcr, 0x03)}},
        {19200, 0x83, {Out(kLcr, 0xFF), Out(kDll, 0x06), Out(kDlm, 0x00), Out(kLcr, 0x03)}},
        {0, 3, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logOf([&] { AsyncSet(c.baud, c.lcr); }), c.writes) << "baud " << c.baud << " lcr " << c.lcr;
        EXPECT_TRUE(pc.interruptsEnabled());
    }
}

TEST_F(Driver, HandAlwaysAddsOut2) {
    ASSERT_EQ(AsyncInit(0), 0);
    // OUT2 is MCR bit 3 and on a PC lets the UART's interrupt through to the controller, so even a
    // request for no lines writes 0x08, and 3 becomes 0x0B.
    EXPECT_EQ(logOf([] { AsyncHand(0); }), (std::vector{Out(kMcr, 0x08)}));
    EXPECT_EQ(logOf([] { AsyncHand(3); }), (std::vector{Out(kMcr, 0x0B)}));
}

TEST_F(Driver, InitOpensThePortAndStopReleasesIt) {
    Handler bios = pc.getVector(0x0C);
    open();
    EXPECT_EQ(pc.getVector(0x0C), &AsyncIrqHandler);
    EXPECT_EQ(pc.picForTests().imr() & 0x10, 0);
    EXPECT_EQ(pc.in(kIer), 0x03);

    AsyncOut('x');  // still queued: the handler has not run
    // The entries made here store 'y' and also move 'x' to the UART, so 'z' is what the ring holds
    // when the port stops.
    receive('y');
    AsyncOut('z');
    AsyncStop();
    EXPECT_EQ(pc.getVector(0x0C), bios);
    EXPECT_EQ(pc.picForTests().imr() & 0x10, 0x10);
    EXPECT_EQ(pc.in(kIer), 0x00);
    EXPECT_EQ(pc.in(kMcr), 0x03) << "OUT2 off, DTR and RTS kept";
    EXPECT_EQ(pc.in(kLcr), 0x03);
    pc.out(kLcr, 0x83);
    EXPECT_EQ(pc.in(kDll), 6) << "divisor kept";
    pc.out(kLcr, 0x03);
    EXPECT_EQ(AsyncInStat(), 1) << "rings keep their contents";
    EXPECT_EQ(AsyncIn(), 'y');
    runFrames(4);
    EXPECT_EQ(line.sent, std::vector<uint8_t>{'x'}) << "nothing queued is sent after the stop";
    EXPECT_EQ(AsyncOutStat(), 1);
}

TEST_F(Driver, PortIndexOutsideZeroToTwoSelectsCom4) {
    ScriptLine com4;
    pc.fitUart(3, std::make_unique<ScriptEnd>(com4));
    // 3, 4 and -1 all fall to the last port, at 0x2E8 on IRQ3, whose vector is 0x08 + 3 = 0x0B.
    for (int16_t port : {3, 4, -1}) {
        ASSERT_EQ(AsyncInit(port), 0) << port;
        EXPECT_EQ(pc.getVector(0x0B), &AsyncIrqHandler);
        EXPECT_EQ(pc.in(0x2E9), 0x03) << "IER of the UART at 0x2E8";
        AsyncStop();
    }
}

TEST_F(Driver, AbsentUartIsRefusedAndLeavesNothingBehind) {
    Handler bios = pc.getVector(0x0B);
    int16_t result = AsyncInit(1);  // no UART fitted at COM2
    EXPECT_NE(result, 0);
    EXPECT_EQ(result & 0xFF, 0xFF);
    EXPECT_EQ(pc.getVector(0x0B), bios);
    EXPECT_EQ(pc.picForTests().imr() & 0x08, 0x08);
}

// A device that answers IER like a UART but never stops reporting a cause.
class StuckIir : public IoDevice {
public:
    // Bit 0 of IIR is clear when a cause is pending, so the constant 0x04 reports received data at
    // each read, while IER reads back what was written.
    uint8_t read(uint16_t offset) override { return offset == 2 ? 0x04 : offset == 1 ? ier : 0; }
    void write(uint16_t offset, uint8_t v) override {
        if (offset == 1) ier = v;
    }
    uint8_t ier = 0;
};

TEST_F(Driver, DrainLoopGivesUpOnAnIirThatNeverClears) {
    StuckIir stuck;
    pc.busForTests().map(0x2F8, 8, &stuck);
    Handler bios = pc.getVector(0x0B);
    EXPECT_NE(AsyncInit(1), 0);
    EXPECT_EQ(pc.getVector(0x0B), bios);
    EXPECT_EQ(pc.picForTests().imr() & 0x08, 0x08);
    EXPECT_EQ(stuck.ier, 0);
    // The bus was given the address of a local object, so the mapping has to go before that object
    // does.
    pc.busForTests().unmap(&stuck);
}

TEST_F(Driver, ReceiveRingKeeps8195AndDropsTheRest) {
    open();
    // One byte more than fits: the 8196th is the one dropped, as the loop below reads back the
    // first 8195 in order.
    for (int i = 0; i < 8195 + 1; ++i) receive(uint8_t(i * 7));
    EXPECT_EQ(AsyncInStat(), 8195);
    for (int i = 0; i < 8195; ++i) ASSERT_EQ(AsyncIn(), uint8_t(i * 7)) << i;
    EXPECT_EQ(AsyncInStat(), 0);
    EXPECT_EQ(AsyncIn(), 0);
    EXPECT_EQ(AsyncInStat(), 0) << "an empty ring stays as it was";
}

TEST_F(Driver, ByteFreedByAsyncInMakesRoomForTheNext) {
    open();
    for (int i = 0; i < 8195; ++i) receive('a');
    EXPECT_EQ(AsyncIn(), 'a');
    receive('b');
    EXPECT_EQ(AsyncInStat(), 8195);
    for (int i = 0; i < 8194; ++i) AsyncIn();
    EXPECT_EQ(AsyncIn(), 'b');
}

TEST_F(Driver, ZeroByteAndEmptyRingAreToldApartByTheCount) {
    open();
    receive(0x00);
    EXPECT_EQ(AsyncInStat(), 1);
    EXPECT_EQ(AsyncIn(), 0);
    EXPECT_EQ(AsyncInStat(), 0);
}

TEST_F(Driver, RingsWrapWithoutLossAndCountAcrossTheWrap) {
    open();
    for (int i = 0; i < 8190; ++i) receive('.');
    for (int i = 0; i < 8190; ++i) AsyncIn();
    for (int i = 0; i < 8; ++i) receive(uint8_t('0' + i));
    // The indices fit a ring of 8196 slots: 8190 + 8 wraps to 2, and the count is 2 - 8190 + 8196
    // = 8.
    EXPECT_EQ(AsyncInStat(), 8) << "head at 2, tail six before the end";
    for (int i = 0; i < 8; ++i) EXPECT_EQ(AsyncIn(), '0' + i);

    // The transmit ring the same way round, through the handler.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4000; ++i) AsyncOut(int16_t(i % 251));
        runFrames(4002);
    }
    ASSERT_EQ(line.sent.size(), 12000u);
    for (size_t i = 0; i < line.sent.size(); ++i) ASSERT_EQ(line.sent[i], (i % 4000) % 251) << i;
}

TEST_F(Driver, OutWaitsOnlyWhenTheRingHolds8195) {
    open();
    int clockReads = 0;
    pc.setClockHook([&] { ++clockReads; });
    for (int i = 0; i < 8195; ++i) AsyncOut(int16_t(i & 0xFF));
    EXPECT_EQ(clockReads, 0) << "no waiting below a full ring";
    EXPECT_EQ(AsyncOutStat(), 8195);

    // The 8196th waits until an interrupt sends one byte.
    int delivered = 0;
    // The entry has to come from inside the wait, because AsyncOut does not return until a slot is
    // free or it gives up.
    pc.setClockHook([&] {
        if (++clockReads == 5) delivered = pc.deliverInterrupts();
    });
    AsyncOut(-1);
    EXPECT_GE(clockReads, 5);
    EXPECT_GT(delivered, 0);
    runFrames(8200);
    ASSERT_EQ(line.sent.size(), 8196u);
    EXPECT_EQ(line.sent.back(), 0xFF) << "ch -1 queues 0xFF";
}

TEST_F(Driver, OutGivesUpOnADeadTransmitterInsteadOfHanging) {
    open();
    pc.out(0x21, pc.in(0x21) | 0x10);  // the IRQ never reaches the CPU
    for (int i = 0; i < 8195; ++i) AsyncOut('q');
    // Each clock read moves time on by a millisecond, so the wait can reach its limit without real
    // delay.
    pc.setClockHook([&] { pc.advance(std::chrono::milliseconds(1)); });
    Nanos before = pc.now();
    AsyncOut('r');
    EXPECT_GE(pc.now() - before, std::chrono::milliseconds(ASYNC_OUT_STALL_MS));
    before = pc.now();
    AsyncOut('s');
    EXPECT_LT(pc.now() - before, std::chrono::milliseconds(5)) << "a stalled transmitter is not waited for again";
    EXPECT_EQ(AsyncOutStat(), 8195);
    EXPECT_EQ(AsyncOutLost(), 2) << "both dropped bytes are counted for the caller to report";
    EXPECT_EQ(AsyncOutLost(), 0);

    pc.setClockHook(nullptr);
    pc.out(0x21, pc.in(0x21) & 0xEF);  // the transmitter comes back
    runFrames(20);
    int16_t queued = AsyncOutStat();
    ASSERT_LT(queued, 8195);
    AsyncOut('t');
    EXPECT_EQ(AsyncOutStat(), queued + 1) << "queued again once bytes move";
}

TEST_F(Driver, OneEntryServesOneCauseAndTheIerRewriteBringsTheOther) {
    open();
    feed(line, {'R'});
    pc.advance(Nanos(0));
    pc.advance(frame());  // received byte pending
    AsyncOut('T');        // THR empty pending too
    std::vector<PortAccess> first;
    int entries = 0;
    pc.busForTests().clearLog();
    pc.busForTests().setLogging(true);
    // Enter the handler once by hand, the way the CPU does.
    pc.cli();
    auto vec = pc.picForTests().acknowledge();
    ASSERT_TRUE(vec);
    pc.getVector(*vec)();
    ++entries;
    pc.sti();
    first = pc.busForTests().log();
    pc.busForTests().setLogging(false);
    // IIR 0x04 selects the receive branch, and 0x20 to port 0x20 ends the interrupt. Writing IER
    // as 0 and then 0x03 drops and raises the request line, so the controller, which responds to a
    // rising edge, notices the cause still pending.
    EXPECT_EQ(first, (std::vector{In(0x3FA, 0x04), In(0x3F8, 'R'), Out(0x20, 0x20), In(kIer, 0x03), Out(kIer, 0x00),
                                  Out(kIer, 0x03)}));
    EXPECT_TRUE(line.sent.empty()) << "the transmitter waits for its own entry";
    entries += pc.deliverInterrupts();
    EXPECT_EQ(entries, 3) << "THR empty, then THR empty again while the first byte shifts";
    runFrames(2);
    EXPECT_EQ(line.sent, std::vector<uint8_t>{'T'});
    EXPECT_EQ(AsyncIn(), 'R');
}

TEST_F(Driver, EntryWithNothingPendingOnlyEndsTheInterrupt) {
    open();
    std::vector<PortAccess> log = logOf([] { AsyncIrqHandler(); });
    EXPECT_EQ(log, (std::vector{In(0x3FA, 0x01), Out(0x20, 0x20), In(kIer, 0x03), Out(kIer, 0x00), Out(kIer, 0x03)}));
}

TEST_F(Driver, ClearWhileSendingDropsTheQueueAndTheChainRests) {
    open();
    for (char c : std::string("hello world")) AsyncOut(c);
    runFrames(2);
    AsyncClear();
    EXPECT_EQ(AsyncOutStat(), 0);
    // Six more frames would carry more of the eleven characters if the clear had left them queued.
    runFrames(6);
    EXPECT_LE(line.sent.size(), 3u) << "at most the bytes already in the UART";
    EXPECT_EQ(pc.in(kIer), 0x01) << "the next THR-empty found the ring empty";
}

}  // namespace
}  // namespace sim::test
