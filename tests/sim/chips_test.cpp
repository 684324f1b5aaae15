// Register-level behaviour of the 8250 and the 8259A: the details that tell a
// faithful model from the usual wrong ones (level-triggered PIC, THR-empty
// re-armed only on an enable edge, no OUT2 gate, IIR reads that clear
// THR-empty while received data is what they report).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sim/pc/stepped_pc.h"
#include "tests/sim/script_end.h"

namespace sim {
namespace {

using U = Uart8250;
constexpr uint16_t kCom1 = 0x3F8;

enum class Op {
    kWrite,      // uart register `reg` := value
    kRead,       // uart register `reg` reads `value`
    kReceive,    // far end sends `value`; the line runs one frame
    kFrames,     // the line runs `value` frames
    kIrqLatched  // IRQ 4's request bit in the PIC is `value`
};
// One action or check. reg is an offset from the port base and counts only for kWrite and kRead;
// the meaning of value depends on op.
struct Step {
    Op op;
    uint16_t reg;
    uint8_t value;
};
struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

Step W(uint16_t reg, uint8_t v) { return {Op::kWrite, reg, v}; }
Step R(uint16_t reg, uint8_t v) { return {Op::kRead, reg, v}; }
Step Rx(uint8_t v) { return {Op::kReceive, 0, v}; }
Step Frames(uint8_t n) { return {Op::kFrames, 0, n}; }
Step Irq(bool latched) { return {Op::kIrqLatched, 0, latched}; }

// 19200 baud, 8N1, DTR RTS OUT2, interrupts off.
const std::vector<Step> kSetup = {W(U::kLcr, 0x83), W(U::kData, 6), W(U::kIer, 0), W(U::kLcr, 0x03),
                                  W(U::kMcr, 0x0B), W(U::kIer, 0)};

// Each scenario runs on a new machine after kSetup. In the overrun one, two bytes arrive unread:
// LSR gives 0x63, which is 0x60 with data ready (1) and overrun (2). That read clears the overrun,
// so 0x61 follows, and the data register holds 2 because the second byte replaced the first. In
// the THR one, 0x55 moves straight on to be sent while 0x56 waits, hence 0x00, then 0x20 a frame
// later and 0x60 after another.
const Scenario kScenarios[] = {
    {"reset values: LSR 0x60, IIR nothing pending",
     {R(U::kLsr, 0x60), R(U::kIir, U::kIirNone), R(U::kIer, 0)}},
    {"IER reads back without bits 4-7", {W(U::kIer, 0xFF), R(U::kIer, 0x0F)}},
    {"THR-empty is re-armed by every IER write with bit 1, not only an enable edge",
     {W(U::kIer, 3), R(U::kIir, U::kIirThre), R(U::kIir, U::kIirNone), W(U::kIer, 3), R(U::kIir, U::kIirThre),
      W(U::kIer, 1), W(U::kIer, 3), R(U::kIir, U::kIirThre)}},
    {"an IER write without bit 1 does not raise THR-empty", {W(U::kIer, 1), R(U::kIir, U::kIirNone)}},
    {"reading IIR while received data is reported leaves THR-empty pending",
     {Rx(0x41), W(U::kIer, 3), R(U::kIir, U::kIirRx), R(U::kIir, U::kIirRx), R(U::kData, 0x41),
      R(U::kIir, U::kIirThre), R(U::kIir, U::kIirNone)}},
    {"writing THR clears THR-empty until the byte moves on",
     {W(U::kIer, 3), W(U::kData, 0x55), R(U::kIir, U::kIirThre), W(U::kData, 0x56), R(U::kLsr, 0x00),
      R(U::kIir, U::kIirNone), Frames(1), R(U::kLsr, 0x20), R(U::kIir, U::kIirThre), Frames(1),
      R(U::kLsr, 0x60)}},
    {"overrun when a byte completes with data ready still set",
     {Rx(1), Rx(2), R(U::kLsr, 0x63), R(U::kLsr, 0x61), R(U::kData, 2), R(U::kLsr, 0x60)}},
    {"the IRQ line is INTR gated by OUT2",
     {W(U::kMcr, 0x03), W(U::kIer, 3), Irq(false), W(U::kMcr, 0x0B), Irq(true)}},
    {"an interrupt condition that ends before acknowledge takes its request back",
     {W(U::kIer, 3), Irq(true), W(U::kIer, 0), Irq(false)}},
    {"line status outranks received data",
     {W(U::kIer, 5), Rx(1), Rx(2), R(U::kIir, U::kIirLine), R(U::kLsr, 0x63), R(U::kIir, U::kIirRx)}},
    {"divisor latch behind DLAB", {W(U::kLcr, 0x80), R(U::kData, 6), R(U::kIer, 0), W(U::kLcr, 0x03)}},
};

class ChipScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(ChipScenario, Runs) {
    test::ScriptLine line;
    SteppedPc pc;
    Uart8250& uart = pc.fitUart(0, std::make_unique<test::ScriptEnd>(line));
    pc.start();
    pc.out(0x21, 0xEF);  // IRQ 4 unmasked
    std::vector<Step> steps = kSetup;
    steps.insert(steps.end(), GetParam().steps.begin(), GetParam().steps.end());
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(GetParam().name) + ", step " + std::to_string(i++ - int(kSetup.size())));
        switch (s.op) {
            case Op::kWrite: pc.out(kCom1 + s.reg, s.value); break;
            case Op::kRead: EXPECT_EQ(pc.in(kCom1 + s.reg), s.value); break;
            case Op::kReceive:
                test::feed(line, {s.value});
                pc.advance(Nanos(0));
                pc.advance(uart.frameTime());
                break;
            case Op::kFrames: pc.advance(uart.frameTime() * s.value); break;
            case Op::kIrqLatched: EXPECT_EQ(bool(pc.picForTests().irr() & 0x10), bool(s.value)); break;
        }
    }
}

// Test names may not contain the spaces and punctuation of the scenario names, so the index stands
// in and the trace shows the full name.
INSTANTIATE_TEST_SUITE_P(Uart, ChipScenario, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return "s" + std::to_string(info.index); });

// The 8259A alone: edge-triggered requests, masking, priority, EOI.
TEST(Pic8259, EdgeTriggeredRequestsAndNesting) {
    Pic8259 pic;
    pic.write(Pic8259::kOffMask, 0x00);

    pic.setLine(4, true);
    pic.setLine(4, false);  // fell before acknowledge: lost
    EXPECT_FALSE(pic.intr());

    pic.setLine(4, true);
    // Acknowledging returns the vector, 8 plus the IRQ number: 0x0C for IRQ 4, and below 0x0B for
    // IRQ 3 and 0x0D for IRQ 5. It also puts the IRQ in service until an end-of-interrupt command,
    // 0x20, clears it.
    EXPECT_EQ(pic.acknowledge(), std::optional<uint8_t>(0x0C));
    pic.write(Pic8259::kOffCommand, 0x20);
    EXPECT_FALSE(pic.intr()) << "a line that stays high gives no second interrupt";
    pic.setLine(4, false);
    pic.setLine(4, true);
    EXPECT_TRUE(pic.intr()) << "a new rising edge does";

    // IRQ 4 in service holds back IRQ 4 and below, but IRQ 3 ranks above it.
    EXPECT_EQ(pic.acknowledge(), std::optional<uint8_t>(0x0C));
    // This request ranks below the IRQ 4 in service, so it waits. It is delivered at the end of
    // the test, after both end-of-interrupt commands, without a new edge.
    pic.setLine(5, true);
    EXPECT_FALSE(pic.intr());
    pic.setLine(3, true);
    EXPECT_EQ(pic.acknowledge(), std::optional<uint8_t>(0x0B));
    pic.write(Pic8259::kOffCommand, 0x20);  // clears the highest in service: IRQ 3
    // IRQ 4 is still in service, so IRQ 5 needs one more command.
    EXPECT_EQ(pic.isr(), 0x10);
    pic.write(Pic8259::kOffCommand, 0x20);
    EXPECT_EQ(pic.acknowledge(), std::optional<uint8_t>(0x0D));
}

TEST(Pic8259, MaskHoldsDeliveryButNotTheRequest) {
    Pic8259 pic;
    pic.write(Pic8259::kOffMask, 0xFF);
    pic.setLine(3, true);
    EXPECT_FALSE(pic.intr());
    EXPECT_EQ(pic.irr(), 0x08);
    // Clears only bit 3. The line does not move again, so the interrupt that follows comes from
    // the edge seen while masked.
    pic.write(Pic8259::kOffMask, 0xF7);
    EXPECT_EQ(pic.acknowledge(), std::optional<uint8_t>(0x0B));
}

// No UART is fitted, so reads give 0xFF, and a write leaves nothing behind to read back.
TEST(IoBus, AbsentPortsFloatHigh) {
    SteppedPc pc;
    pc.start();
    for (uint16_t port : {0x3F8, 0x2FD, 0x3EE, 0x2E9}) EXPECT_EQ(pc.in(port), 0xFF) << std::hex << port;
    pc.out(0x3F9, 0x03);
    EXPECT_EQ(pc.in(0x3F9), 0xFF);
}

// The PC's own ports are looked up in a table, the rest in a list: both
// route alike.  A device answers at its full address only, the one mapped
// first wins where two overlap (also across the table's end), and a device
// unmapped leaves the other in its place.
TEST(IoBus, RoutesEachPortToTheDeviceMappedThereFirst) {
    struct Card : IoDevice {
        explicit Card(uint8_t id) : id(id) {}
        uint8_t read(uint16_t offset) override { return uint8_t(id + offset); }
        void write(uint16_t offset, uint8_t value) override { written = {offset, value}; }
        uint8_t id;
        std::pair<uint16_t, uint8_t> written{0xFFFF, 0};
    };
    Card a(0x10), b(0x40), c(0x80);
    IoBus bus;
    bus.map(0x3F8, 8, &a);
    bus.map(0x3FC, 8, &b);  // 0x3FC-0x403: under a up to 0x3FF, its own beyond
    bus.map(0xF3F8, 8, &c);
    struct Read {
        uint16_t port;
        uint8_t value;
    };
    for (const Read& r : {Read{0x3F8, 0x10}, Read{0x3FD, 0x15}, Read{0x3FF, 0x17}, Read{0x400, 0x44},
                          Read{0x403, 0x47}, Read{0x404, 0xFF}, Read{0xF3F9, 0x81}, Read{0x13F8, 0xFF},
                          Read{0x3F7, 0xFF}})
        EXPECT_EQ(bus.read(r.port), r.value) << std::hex << r.port;
    bus.write(0xF3FA, 7);
    EXPECT_EQ(c.written, std::make_pair(uint16_t(2), uint8_t(7)));
    bus.write(0x401, 9);
    EXPECT_EQ(b.written, std::make_pair(uint16_t(5), uint8_t(9)));

    bus.unmap(&a);
    EXPECT_EQ(bus.read(0x3FD), 0x41);
    EXPECT_EQ(bus.read(0x3F8), 0xFF);
}

// A frame takes (start + data + parity + stop) bits at 115200 / divisor.
TEST(Uart8250, FramesArePacedByDivisorAndFormat) {
    struct Case {
        uint16_t divisor;
        uint8_t lcr;
        // Rounded down to whole nanoseconds: 10 bits at 19200 baud take 520833.3 ns, so 520833.
        int64_t frameNs;
    };
    const Case cases[] = {
        {6, 0x03, 520833},      // 19200 8N1: 10 bits
        {1, 0x03, 86805},       // 115200 8N1
        {12, 0x1F, 1250000},    // 9600 8E2: 12 bits
        {384, 0x00, 23333333},  // 300 5N1: 7 bits
        {384, 0x04, 25000000},  // 300 5N1.5: 7.5 bits
    };
    for (const Case& c : cases) {
        test::ScriptLine line;
        SteppedPc pc;
        Uart8250& uart = pc.fitUart(0, std::make_unique<test::ScriptEnd>(line));
        pc.start();
        // With bit 7 of LCR set, the data and IER offsets address the low and high divisor bytes.
        // For 384 these are 0x80 and 0x01.
        pc.out(kCom1 + U::kLcr, 0x80);
        pc.out(kCom1 + U::kData, uint8_t(c.divisor));
        pc.out(kCom1 + U::kIer, uint8_t(c.divisor >> 8));
        // Sets the format and also closes the latch, as bit 7 is clear in every case; otherwise
        // the two bytes below would change the divisor.
        pc.out(kCom1 + U::kLcr, c.lcr);
        EXPECT_EQ(uart.frameTime().count(), c.frameNs);
        pc.out(kCom1 + U::kData, 0x11);
        // The first byte has already moved on to be sent, so this one waits in THR and follows
        // without a gap.
        pc.out(kCom1 + U::kData, 0x22);
        // Stops 1 ns short of the first frame, when nothing may be out yet. The next advance adds
        // that 1 ns back, making exactly two frames in all.
        pc.advance(uart.frameTime() - Nanos(1));
        EXPECT_TRUE(line.sent.empty());
        pc.advance(uart.frameTime() + Nanos(1));
        ASSERT_EQ(line.sent, (std::vector<uint8_t>{0x11, 0x22}));
        EXPECT_EQ(line.sentAt[1] - line.sentAt[0], uart.frameTime()) << "back to back from THR";
    }
}

TEST(Uart8250, ReportsLineSettingsAndModemLines) {
    test::ScriptLine line;
    SteppedPc pc;
    pc.fitUart(0, std::make_unique<test::ScriptEnd>(line));
    pc.start();
    pc.out(kCom1 + U::kLcr, 0x80);
    pc.out(kCom1 + U::kData, 12);
    // 0x5A is 0x40 for break, 0x18 for even parity and 0x02 for seven data bits; the clear stop
    // bit means one. It also closes the latch.
    pc.out(kCom1 + U::kLcr, 0x5A);  // 7E1 with break
    pc.out(kCom1 + U::kMcr, 0x0B);
    LineSettings s = line.settings;
    EXPECT_EQ(s.divisor, 12u);
    EXPECT_EQ(s.dataBits, 7);
    EXPECT_EQ(s.parity, 'E');
    EXPECT_EQ(s.stopBits, 1);
    EXPECT_TRUE(s.dtr && s.rts && s.breakOn);

    // CTS, DSR and DCD are on (0x10, 0x20, 0x80) and no change bits are set. Every read of MSR
    // clears the change bits, so the order of these reads matters.
    EXPECT_EQ(pc.in(kCom1 + U::kMsr), 0xB0);
    line.modem = kModemCts | kModemRi;
    // DSR and DCD dropped since the last read, so both report a change. RI coming on shows only as
    // its level, 0x40.
    EXPECT_EQ(pc.in(kCom1 + U::kMsr), 0x50 | U::kMsrDeltaDsr | U::kMsrDeltaDcd);
    line.modem = kModemCts;
    // RI is reported when it goes off, and the second read shows that the bit is given once.
    EXPECT_EQ(pc.in(kCom1 + U::kMsr), 0x10 | U::kMsrTrailingRi);
    EXPECT_EQ(pc.in(kCom1 + U::kMsr), 0x10);
}

}  // namespace
}  // namespace sim
