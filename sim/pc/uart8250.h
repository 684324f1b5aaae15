// An 8250/16450 UART (no FIFO) and the two frames on its wire.
//
// Two sides, both called with the chip lock held:
//  - the CPU side (IoDevice::read/write) changes register state only: it
//    never calls a far end, never allocates, and may run in the interrupt
//    entry;
//  - the line side (offer, step, takeSent...) is run by whoever keeps the
//    line, which carries the bytes to and from the far end outside the lock.
//
// Not modelled: the 16550's FIFOs (the FCR write is ignored, IIR bits 6-7
// read 0), parity, framing and break-detect errors on receive (a far end
// delivers whole bytes), loopback mode (MCR bit 4 is kept but does nothing),
// OUT1, the scratch register's absence on the original 8250, and the
// receiver's sampling of a frame in mid-bit: a byte arrives whole at the end
// of its frame.
#ifndef ZADEVAZAD_SIM_PC_UART8250_H
#define ZADEVAZAD_SIM_PC_UART8250_H

#include <algorithm>
#include <cstdint>
#include <optional>

#include "sim/pc/access_time.h"
#include "sim/pc/io_bus.h"
#include "sim/wire/line_end.h"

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

    // `accessTime` is the machine's time of the port access in progress:
    // a transmitter that THR starts, or a baud rate that changes, does so at
    // that moment.  `anyNews` is set whenever news come (see takeLineNews):
    // one flag for the machine to look at, shared by its UARTs.
    Uart8250(const AccessTime& accessTime, bool& anyNews);

    // CPU side.
    uint8_t read(uint16_t offset) override;
    void write(uint16_t offset, uint8_t value) override;

    // The interrupt output gated by OUT2: what reaches the PIC's input.
    bool irqLine() const { return irqLine_; }
    bool intr() const { return cause_ != kIirNone; }
    // What changed for the machine since the last call: irq when irqLine()
    // moved (the PIC's input must follow); lookNow for new settings or the
    // port's first use (the far end must hear of them at once), timing for a
    // transmitter started (the line must end its frame in time; see
    // nextEvent()).  hasNews() is the cheap look before taking them.
    struct LineNews {
        bool irq = false;
        bool lookNow = false;
        bool timing = false;
    };
    bool hasNews() const { return news_.irq || news_.lookNow || news_.timing; }
    // Once fitted in another's place: the PIC's input follows this one's
    // IRQ output from now on, whatever the other left there.
    void forceIrqNews() {
        news_.irq = true;
        anyNews_ = true;
    }
    LineNews takeLineNews() {
        const LineNews news = news_;
        news_ = {};
        return news;
    }
    // Whether the program has ever written a register: the line is in use.
    bool touched() const { return touched_; }

    // Line side.
    // The far end's next byte, ready at `at` to go on the wire when the
    // receiver is free.  One at a time: false while an offered byte waits.
    bool wantsByte() const { return !offered_; }
    void offer(uint8_t byte, Nanos at) {
        offered_ = byte;
        offeredAt_ = at;
    }
    // When step() next has something to do; Nanos::max() when idle.
    Nanos nextEvent() const {
        Nanos t = tx_.busy ? tx_.end : Nanos::max();
        if (rx_.busy) t = std::min(t, rx_.end);
        else if (offered_) t = std::min(t, std::max(rxFreeSince_, offeredAt_));
        return t;
    }
    // Ends the one frame that is due first at `now`, if any, and starts
    // what follows it.  False when nothing was due.
    //
    // Stepped, the line is exact: the next frame follows at its time.  In
    // real time the step may come late (the host paused a thread, or the
    // line waited for a late CPU), and the line never sends frames back to
    // back to catch up: the next frame ends at its time, but never sooner
    // than half a frame after `now`, so that the program always gets its
    // turn between two interrupts.  A debt of a few frames is so repaid
    // over the frames that follow; a larger one (kMaxDebtFrames or more) is
    // forgiven, and the next frame starts at `now`.
    static constexpr int kMaxDebtFrames = 4;
    bool step(Nanos now, bool realTime);
    // The frame that step() finished sending, for the far end.
    struct SentFrame {
        uint8_t byte;
        Nanos at;
    };
    std::optional<SentFrame> takeSent();
    // The far end's modem lines, looked at in every step of the line: only a
    // change does anything.
    void setModemLines(uint8_t lines) {
        if ((lines & 0xF0) != (msr_ & 0xF0)) changeModemLines(lines);
    }
    // The lines as they are when the cable is fitted: no change to report.
    void presetModemLines(uint8_t lines) { msr_ = lines & 0xF0; }

    // One frame on the wire at the current settings.
    Nanos frameTime() const { return frameTime_; }
    LineSettings settings() const;
    // Counts every change of settings() so the line can pass each on.
    uint32_t settingsVersion() const { return settingsVersion_; }

private:
    // The one place that works out what is pending, after every change of
    // the registers or the wire (each public entry point that can change
    // state ends with it): the cause IIR reports and the IRQ output.
    void update() {
        cause_ = pendingCause();
        const bool irq = cause_ != kIirNone && (mcr_ & kMcrOut2);
        if (irq == irqLine_) return;
        irqLine_ = irq;
        news_.irq = true;
        anyNews_ = true;
    }
    uint8_t pendingCause() const {
        if ((ier_ & kIerLine) && (lsr_ & kLsrErrors)) return kIirLine;
        if ((ier_ & kIerRx) && (lsr_ & kLsrDataReady)) return kIirRx;
        if ((ier_ & kIerThre) && threPending_) return kIirThre;
        if ((ier_ & kIerModem) && (msr_ & 0x0F)) return kIirModem;
        return kIirNone;
    }
    uint8_t readRegister(uint16_t offset);
    void writeRegister(uint16_t offset, uint8_t value);
    void changeModemLines(uint8_t lines);
    void startTransmit(Nanos at);
    void startReceive(Nanos at);
    void finishTransmit(Nanos now, bool realTime);
    void finishReceive(Nanos now, bool realTime);
    // Where a frame that follows one scheduled to end (or start) at
    // `scheduled` begins, when the step comes at `now` (see step()).
    Nanos followingStart(Nanos scheduled, Nanos now, bool realTime) const;
    void rateMayHaveChanged();

    const AccessTime& accessTime_;
    bool& anyNews_;

    uint8_t rbr_ = 0, thr_ = 0, ier_ = 0, lcr_ = 0, mcr_ = 0, lsr_ = kLsrReset, msr_ = 0, scr_ = 0;
    uint16_t divisor_ = 0;
    bool threPending_ = false;  // the THR-empty interrupt condition
    bool touched_ = false;
    // What update() worked out last.
    uint8_t cause_ = kIirNone;
    bool irqLine_ = false;

    // A frame on the wire: when it began and when it ends.  A new baud rate
    // moves the end: what is left of the frame goes at the new rate.
    struct Frame {
        bool busy = false;
        uint8_t byte = 0;
        Nanos start{0}, end{0};
    };
    Frame tx_, rx_;
    Nanos rxFreeSince_{0};
    std::optional<uint8_t> offered_;
    Nanos offeredAt_{0};
    std::optional<SentFrame> sent_;

    // The settings and frame time as the last change left them.
    LineSettings lastSettings_;
    Nanos frameTime_{0};
    uint32_t settingsVersion_ = 0;
    LineNews news_;
};

}  // namespace sim

#endif
