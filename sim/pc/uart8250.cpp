#include "sim/pc/uart8250.h"

#include <algorithm>

#include "sim/wire/line_timing.h"

namespace sim {

Uart8250::Uart8250(std::unique_ptr<LineEnd> farEnd) : farEnd_(std::move(farEnd)) {
    msr_ = farEnd_->modemLines() & 0xF0;
    lastSettings_ = settings();
    farEnd_->settingsChanged(lastSettings_);
}

Uart8250::~Uart8250() = default;

uint8_t Uart8250::read(uint16_t offset) {
    bool dlab = lcr_ & kLcrDlab;
    switch (offset) {
        case kData:
            if (dlab) return uint8_t(divisor_ & 0xFF);
            lsr_ &= uint8_t(~kLsrDataReady);
            return rbr_;
        case kIer:
            return dlab ? uint8_t(divisor_ >> 8) : ier_;
        case kIir: {
            uint8_t cause = pendingCause();
            // Reading IIR acknowledges THR-empty only when that is what it reports.
            if (cause == kIirThre) threPending_ = false;
            return cause;
        }
        case kLcr:
            return lcr_;
        case kMcr:
            return mcr_;
        case kLsr: {
            uint8_t value = lsr_;
            lsr_ &= uint8_t(~kLsrErrors);
            return value;
        }
        case kMsr: {
            pollModemLines();
            uint8_t value = msr_;
            msr_ &= 0xF0;
            return value;
        }
        default:
            return scr_;
    }
}

void Uart8250::write(uint16_t offset, uint8_t value) {
    bool dlab = lcr_ & kLcrDlab;
    switch (offset) {
        case kData:
            if (dlab) {
                divisor_ = uint16_t((divisor_ & 0xFF00) | value);
                settingsMayHaveChanged();
                return;
            }
            thr_ = value;
            lsr_ &= uint8_t(~kLsrThre);
            threPending_ = false;
            if (!txBusy_) startTransmit(now_);
            return;
        case kIer:
            if (dlab) {
                divisor_ = uint16_t((divisor_ & 0x00FF) | value << 8);
                settingsMayHaveChanged();
                return;
            }
            ier_ = value & 0x0F;
            // Every enable of THR-empty while THR is empty raises it anew.
            if ((value & kIerThre) && (lsr_ & kLsrThre)) threPending_ = true;
            return;
        case kIir:
            return;  // the FIFO control register of later chips: nothing here
        case kLcr:
            lcr_ = value;
            settingsMayHaveChanged();
            return;
        case kMcr:
            mcr_ = value & kMcrMask;
            settingsMayHaveChanged();
            return;
        case kLsr:
        case kMsr:
            return;
        default:
            scr_ = value;
    }
}

uint8_t Uart8250::pendingCause() const {
    if ((ier_ & kIerLine) && (lsr_ & kLsrErrors)) return kIirLine;
    if ((ier_ & kIerRx) && (lsr_ & kLsrDataReady)) return kIirRx;
    if ((ier_ & kIerThre) && threPending_) return kIirThre;
    if ((ier_ & kIerModem) && (msr_ & 0x0F)) return kIirModem;
    return kIirNone;
}

Nanos Uart8250::frameTime() const { return frameTimeOf(settings()); }

LineSettings Uart8250::settings() const {
    LineSettings s;
    s.divisor = effectiveDivisor(divisor_);
    s.dataBits = uint8_t(5 + (lcr_ & kLcrWordLength));
    if (!(lcr_ & kLcrParity)) s.parity = 'N';
    else if (lcr_ & kLcrStickParity) s.parity = (lcr_ & kLcrEvenParity) ? 'S' : 'M';
    else s.parity = (lcr_ & kLcrEvenParity) ? 'E' : 'O';
    s.stopBits = (lcr_ & kLcrTwoStop) ? 2 : 1;
    s.dtr = mcr_ & kMcrDtr;
    s.rts = mcr_ & kMcrRts;
    s.breakOn = lcr_ & kLcrBreak;
    return s;
}

void Uart8250::settingsMayHaveChanged() {
    LineSettings s = settings();
    if (s == lastSettings_) return;
    lastSettings_ = s;
    farEnd_->settingsChanged(s);
}

void Uart8250::startTransmit(Nanos at) {
    txShift_ = thr_;
    txBusy_ = true;
    txEnd_ = at + frameTime();
    lsr_ = uint8_t((lsr_ | kLsrThre) & ~kLsrTemt);
    threPending_ = true;
    scheduleChanged_ = true;
}

void Uart8250::finishTransmit() {
    // While break holds the line, what the shift register sends never
    // becomes a frame at the far end.
    if (!(lcr_ & kLcrBreak)) farEnd_->fromUart(txShift_, txEnd_);
    if (!(lsr_ & kLsrThre)) {
        startTransmit(txEnd_);
    } else {
        txBusy_ = false;
        lsr_ |= kLsrTemt;
    }
}

void Uart8250::startReceive(Nanos at) {
    std::optional<uint8_t> byte = farEnd_->toUart(at);
    if (!byte) return;
    rxShift_ = *byte;
    rxBusy_ = true;
    rxEnd_ = at + frameTime();
    scheduleChanged_ = true;
}

void Uart8250::finishReceive() {
    if (lsr_ & kLsrDataReady) lsr_ |= kLsrOverrun;
    rbr_ = rxShift_;
    lsr_ |= kLsrDataReady;
    rxBusy_ = false;
    startReceive(rxEnd_);
}

void Uart8250::pollModemLines() {
    uint8_t lines = farEnd_->modemLines() & 0xF0;
    uint8_t old = msr_ & 0xF0;
    uint8_t delta = 0;
    if ((lines ^ old) & kModemCts) delta |= kMsrDeltaCts;
    if ((lines ^ old) & kModemDsr) delta |= kMsrDeltaDsr;
    if ((old & kModemRi) && !(lines & kModemRi)) delta |= kMsrTrailingRi;
    if ((lines ^ old) & kModemDcd) delta |= kMsrDeltaDcd;
    msr_ = uint8_t(lines | (msr_ & 0x0F) | delta);
}

Nanos Uart8250::nextEvent() const {
    Nanos t = Nanos::max();
    if (txBusy_) t = txEnd_;
    if (rxBusy_) {
        t = std::min(t, rxEnd_);
    } else {
        Nanos far = farEnd_->nextEvent(now_);
        if (far > now_) t = std::min(t, far);
    }
    return t;
}

bool Uart8250::advanceTo(Nanos now, Nanos maxLag, bool cpuInHandler) {
    for (;;) {
        Nanos t = nextEvent();
        if (t > now) break;
        if ((intr() || cpuInHandler) && now - t < maxLag) return false;
        now_ = std::max(now_, t);
        if (txBusy_ && txEnd_ <= now_) finishTransmit();
        if (rxBusy_ && rxEnd_ <= now_) finishReceive();
        else if (!rxBusy_) startReceive(now_);
    }
    now_ = std::max(now_, now);
    if (!rxBusy_) startReceive(now_);
    pollModemLines();
    return true;
}

bool Uart8250::takeScheduleChanged() {
    bool changed = scheduleChanged_;
    scheduleChanged_ = false;
    return changed;
}

}  // namespace sim
