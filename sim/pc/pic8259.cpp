#include "sim/pc/pic8259.h"

namespace sim {

uint8_t Pic8259::read(uint16_t offset) {
    if (offset == kOffMask) return imr_;
    return readIsr_ ? isr_ : irr_;
}

void Pic8259::write(uint16_t offset, uint8_t value) {
    writeRegister(offset, value);
    update();
}

void Pic8259::writeRegister(uint16_t offset, uint8_t value) {
    if (offset == kOffMask) {
        imr_ = value;
        return;
    }
    if (value & kIcw1) return;  // re-initialisation: the BIOS's set-up is kept
    if (value & kOcw3) {
        if ((value & kOcw3ReadIsr) == kOcw3ReadIsr) readIsr_ = true;
        else if ((value & kOcw3ReadIsr) == kOcw3ReadIrr) readIsr_ = false;
        return;
    }
    if (value & kOcw2Eoi) {
        if (value & kOcw2Specific) isr_ &= uint8_t(~(1u << (value & 7)));
        else endOfInterrupt();
    }
}

// From IRQ 0 down: the first level that is in service holds back itself
// and everything below it; the first unmasked request above it is the one.
int Pic8259::highestDeliverable() const {
    const unsigned requests = irr_ & uint8_t(~imr_);
    const unsigned first = requests | isr_;
    if (first == 0) return -1;
    const int irq = __builtin_ctz(first);
    return (isr_ >> irq) & 1u ? -1 : irq;
}

std::optional<uint8_t> Pic8259::acknowledge() {
    const int irq = deliverable_;
    if (irq < 0) return std::nullopt;
    uint8_t bit = uint8_t(1u << irq);
    irr_ &= uint8_t(~bit);
    isr_ |= bit;
    update();
    return uint8_t(kVectorBase + irq);
}

void Pic8259::endOfInterrupt() {
    // The lowest set bit is the highest level: with isr_ at 0x12, IRQ 1 ends and IRQ 4 stays.
    for (int irq = 0; irq < 8; ++irq) {
        if (isr_ & (1u << irq)) {
            isr_ &= uint8_t(~(1u << irq));
            return;
        }
    }
}

}  // namespace sim
