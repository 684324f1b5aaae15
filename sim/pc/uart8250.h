// An 8250/16450 UART (no FIFO) with a paced line to a far end.
#ifndef ZADEVAZAD_SIM_PC_UART8250_H
#define ZADEVAZAD_SIM_PC_UART8250_H

#include <cstdint>
#include <memory>

#include "sim/wire/line_end.h"
#include "sim/pc/io_bus.h"

namespace sim {

class Uart8250 : public IoDevice {
public:
    static constexpr uint16_t kPortCount = 8;

    // Register offsets.
    static constexpr uint16_t kData = 0;  // RBR / THR, DLL with DLAB
    static constexpr uint16_t kIer = 1;   // DLM with DLAB
    static constexpr uint16_t kIir = 2;
    static constexpr uint16_t kLcr = 3;
    static constexpr uint16_t kMcr = 4;
    static constexpr uint16_t kLsr = 5;
    static constexpr uint16_t kMsr = 6;
    static constexpr uint16_t kScr = 7;

    // IER bits.
    static constexpr uint8_t kIerRx = 0x01;
    static constexpr uint8_t kIerThre = 0x02;
    static constexpr uint8_t kIerLine = 0x04;
    static constexpr uint8_t kIerModem = 0x08;
    // IIR values.
    static constexpr uint8_t kIirNone = 0x01;
    static constexpr uint8_t kIirLine = 0x06;
    static constexpr uint8_t kIirRx = 0x04;
    static constexpr uint8_t kIirThre = 0x02;
    static constexpr uint8_t kIirModem = 0x00;
    // LCR bits.
    static constexpr uint8_t kLcrWordLength = 0x03;
    static constexpr uint8_t kLcrTwoStop = 0x04;
    static constexpr uint8_t kLcrParity = 0x08;
    static constexpr uint8_t kLcrEvenParity = 0x10;
    static constexpr uint8_t kLcrStickParity = 0x20;
    static constexpr uint8_t kLcrBreak = 0x40;
    static constexpr uint8_t kLcrDlab = 0x80;
    // MCR bits.
    static constexpr uint8_t kMcrDtr = 0x01;
    static constexpr uint8_t kMcrRts = 0x02;
    static constexpr uint8_t kMcrOut2 = 0x08;
    static constexpr uint8_t kMcrMask = 0x1F;
    // LSR bits.
    static constexpr uint8_t kLsrDataReady = 0x01;
    static constexpr uint8_t kLsrOverrun = 0x02;
    static constexpr uint8_t kLsrErrors = 0x1E;
    static constexpr uint8_t kLsrThre = 0x20;
    static constexpr uint8_t kLsrTemt = 0x40;
    static constexpr uint8_t kLsrReset = kLsrThre | kLsrTemt;
    // MSR delta bits (lower nibble); the lines themselves are ModemLine.
    static constexpr uint8_t kMsrDeltaCts = 0x01;
    static constexpr uint8_t kMsrDeltaDsr = 0x02;
    static constexpr uint8_t kMsrTrailingRi = 0x04;
    static constexpr uint8_t kMsrDeltaDcd = 0x08;

    explicit Uart8250(std::unique_ptr<LineEnd> farEnd);
    ~Uart8250() override;

    uint8_t read(uint16_t offset) override;
    void write(uint16_t offset, uint8_t value) override;

    // Runs the line up to `now`: frames finishing, bytes arriving.  With a
    // `maxLag`, the line does not run past an interrupt cause that the CPU
    // has not served yet, nor past anything while `cpuInHandler`, as long as
    // it is less than `maxLag` behind `now`: a clock that woke late must not
    // end two frames before the handler could see the first.  Gives false
    // when it stopped early for that reason.
    bool advanceTo(Nanos now, Nanos maxLag = Nanos(0), bool cpuInHandler = false);
    Nanos lineTime() const { return now_; }
    // When advanceTo() next has something to do; Nanos::max() when idle.
    Nanos nextEvent() const;

    // The interrupt output gated by OUT2: what reaches the PIC's input.
    bool irqLine() const { return intr() && (mcr_ & kMcrOut2); }
    bool intr() const { return pendingCause() != kIirNone; }

    // One frame on the wire at the current settings.
    Nanos frameTime() const;
    LineSettings settings() const;
    LineEnd& farEnd() { return *farEnd_; }

    // True once since the last call when a write changed the line's timing,
    // so a sleeping line clock must look again.
    bool takeScheduleChanged();

private:
    uint8_t pendingCause() const;
    void startTransmit(Nanos at);
    void startReceive(Nanos at);
    void finishTransmit();
    void finishReceive();
    void pollModemLines();
    void settingsMayHaveChanged();

    std::unique_ptr<LineEnd> farEnd_;
    Nanos now_{0};

    uint8_t rbr_ = 0, thr_ = 0, ier_ = 0, lcr_ = 0, mcr_ = 0, lsr_ = kLsrReset, msr_ = 0, scr_ = 0;
    uint16_t divisor_ = 0;
    bool threPending_ = false;  // the THR-empty interrupt condition

    bool txBusy_ = false;
    uint8_t txShift_ = 0;
    Nanos txEnd_{0};
    bool rxBusy_ = false;
    uint8_t rxShift_ = 0;
    Nanos rxEnd_{0};

    LineSettings lastSettings_;
    bool scheduleChanged_ = false;
};

}  // namespace sim

#endif
