#include "sim/pc/uart8250.h"

#include <algorithm>

#include "sim/wire/line_timing.h"

namespace sim {

Uart8250::Uart8250(const AccessTime& accessTime, bool& anyNews) : accessTime_(accessTime), anyNews_(anyNews) {
    lastSettings_ = settings();
    frameTime_ = frameTimeOf(lastSettings_);
}

uint8_t Uart8250::read(uint16_t offset) {
    const uint8_t value = readRegister(offset);
    update();
    return value;
}

void Uart8250::write(uint16_t offset, uint8_t value) {
    writeRegister(offset, value);
    update();
}

uint8_t Uart8250::readRegister(uint16_t offset) {
    bool dlab = lcr_ & kLcrDlab;
    switch (offset) {
        case kData:
            if (dlab) return uint8_t(divisor_ & 0xFF);
            lsr_ &= uint8_t(~kLsrDataReady);
            return rbr_;
        case kIer:
            return dlab ? uint8_t(divisor_ >> 8) : ier_;
        case kIir: {
            const uint8_t cause = cause_;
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
            uint8_t value = msr_;
            msr_ &= 0xF0;
            return value;
        }
        default:
            return scr_;
    }
}

void Uart8250::writeRegister(uint16_t offset, uint8_t value) {
    if (!touched_) {
        touched_ = true;
        news_.lookNow = true; anyNews_ = true;
    }
    bool dlab = lcr_ & kLcrDlab;
    switch (offset) {
        case kData:
            if (dlab) {
                divisor_ = uint16_t((divisor_ & 0xFF00) | value);
                rateMayHaveChanged();
                return;
            }
            thr_ = value;
            lsr_ &= uint8_t(~kLsrThre);
            threPending_ = false;
            if (!tx_.busy) startTransmit(accessTime_.get());
            return;
        case kIer:
            if (dlab) {
                divisor_ = uint16_t((divisor_ & 0x00FF) | value << 8);
                rateMayHaveChanged();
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
            rateMayHaveChanged();
            return;
        case kMcr:
            mcr_ = value & kMcrMask;
            rateMayHaveChanged();
            return;
        case kLsr:
        case kMsr:
            return;
        default:
            scr_ = value;
    }
}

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
    s.divisorLatchOpen = lcr_ & kLcrDlab;
    return s;
}

// The baud generator and the frame format act on the wire at once, as on the
// chip: the part of a frame still to go runs at the new rate from the moment
// of the change.  (The real receiver would then likely see a damaged byte;
// the model delivers it as sent, which is what a far end that greets before
// the port is set up needs not to stall the line for seconds.)
void Uart8250::rateMayHaveChanged() {
    LineSettings s = settings();
    if (s == lastSettings_) return;
    lastSettings_ = s;
    ++settingsVersion_;
    news_.lookNow = true; anyNews_ = true;
    Nanos newFrame = frameTimeOf(s);
    if (newFrame == frameTime_) return;
    const Nanos at = accessTime_.get();
    for (Frame* f : {&tx_, &rx_}) {
        if (!f->busy || f->end <= at) continue;
        long double left = (long double)(f->end - at).count() * newFrame.count() / frameTime_.count();
        f->end = at + Nanos(int64_t(left));
    }
    frameTime_ = newFrame;
}

void Uart8250::startTransmit(Nanos at) {
    tx_ = {true, thr_, at, at + frameTime()};
    lsr_ = uint8_t((lsr_ | kLsrThre) & ~kLsrTemt);
    threPending_ = true;
    news_.timing = true; anyNews_ = true;
}

Nanos Uart8250::followingStart(Nanos scheduled, Nanos now, bool realTime) const {
    if (!realTime || now <= scheduled) return scheduled;
    const Nanos frame = frameTime();
    if (now - scheduled >= kMaxDebtFrames * frame) return now;
    return std::max(scheduled, now - frame / 2);
}

void Uart8250::finishTransmit(Nanos now, bool realTime) {
    // While break holds the line, what the shift register sends never
    // becomes a frame at the far end.
    if (!(lcr_ & kLcrBreak)) sent_ = SentFrame{tx_.byte, tx_.end};
    if (!(lsr_ & kLsrThre)) {
        startTransmit(followingStart(tx_.end, now, realTime));
    } else {
        tx_.busy = false;
        lsr_ |= kLsrTemt;
    }
}

void Uart8250::startReceive(Nanos at) {
    rx_ = {true, *offered_, at, at + frameTime()};
    offered_.reset();
}

void Uart8250::finishReceive(Nanos now, bool realTime) {
    if (lsr_ & kLsrDataReady) lsr_ |= kLsrOverrun;
    rbr_ = rx_.byte;
    lsr_ |= kLsrDataReady;
    rx_.busy = false;
    rxFreeSince_ = followingStart(rx_.end, now, realTime);
    if (offered_) startReceive(std::max(rxFreeSince_, offeredAt_));
}

void Uart8250::changeModemLines(uint8_t lines) {
    lines &= 0xF0;
    uint8_t old = msr_ & 0xF0;
    uint8_t delta = 0;
    if ((lines ^ old) & kModemCts) delta |= kMsrDeltaCts;
    if ((lines ^ old) & kModemDsr) delta |= kMsrDeltaDsr;
    if ((old & kModemRi) && !(lines & kModemRi)) delta |= kMsrTrailingRi;
    if ((lines ^ old) & kModemDcd) delta |= kMsrDeltaDcd;
    msr_ = uint8_t(lines | (msr_ & 0x0F) | delta);
    update();
}

bool Uart8250::step(Nanos now, bool realTime) {
    Nanos t = nextEvent();
    if (t > now) return false;
    if (tx_.busy && tx_.end == t) finishTransmit(now, realTime);
    else if (rx_.busy) finishReceive(now, realTime);
    else startReceive(followingStart(t, now, realTime));
    update();
    return true;
}

std::optional<Uart8250::SentFrame> Uart8250::takeSent() {
    std::optional<SentFrame> sent = sent_;
    sent_.reset();
    return sent;
}

}  // namespace sim
