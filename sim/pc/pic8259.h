// The 8259A interrupt controller as a PC/AT BIOS leaves it: edge-triggered,
// fully nested, IRQ 0 highest, vectors 0x08..0x0F.
//
// Not modelled: re-initialisation (ICW1-ICW4 are ignored, the BIOS's set-up
// stays), the spurious IRQ 7 that a request withdrawn during the acknowledge
// gives on a real chip (here the acknowledge finds nothing instead), level
// triggering, automatic EOI, priority rotation, poll mode, special mask
// mode, special fully nested mode, and the cascaded second controller of
// the AT (IRQ 8-15).
#ifndef ZADEVAZAD_SIM_PC_PIC8259_H
#define ZADEVAZAD_SIM_PC_PIC8259_H

#include <cstdint>
#include <optional>

#include "sim/pc/io_bus.h"

namespace sim {

class Pic8259 : public IoDevice {
public:
    static constexpr uint16_t kCommandPort = 0x20;
    static constexpr uint16_t kPortCount = 2;  // 0x20 command, 0x21 mask
    static constexpr uint8_t kVectorBase = 0x08;
    // What the BIOS leaves masked: the two serial IRQs (3, 4), 5 and 7.
    static constexpr uint8_t kBiosMask = 0xB8;

    // Port offsets and command bits.
    static constexpr uint16_t kOffCommand = 0;
    static constexpr uint16_t kOffMask = 1;
    static constexpr uint8_t kIcw1 = 0x10;
    static constexpr uint8_t kOcw3 = 0x08;
    static constexpr uint8_t kOcw2Eoi = 0x20;
    static constexpr uint8_t kOcw2Specific = 0x40;
    static constexpr uint8_t kOcw3ReadIsr = 0x03;
    static constexpr uint8_t kOcw3ReadIrr = 0x02;

    uint8_t read(uint16_t offset) override;
    void write(uint16_t offset, uint8_t value) override;

    // Level of input line `irq`.  Only a rising edge makes a request; a line
    // that falls before the request is acknowledged takes it back.
    void setLine(int irq, bool level) {
        const uint8_t bit = uint8_t(1u << irq);
        if (bool(lines_ & bit) == level) return;
        if (level) {
            lines_ |= bit;
            irr_ |= bit;
        } else {
            lines_ &= uint8_t(~bit);
            irr_ &= uint8_t(~bit);
        }
        update();
    }

    // The INTR output: an unmasked request above every level in service.
    bool intr() const { return deliverable_ >= 0; }

    // Interrupt acknowledge: the request moves to in-service; gives its vector.
    std::optional<uint8_t> acknowledge();

    uint8_t irr() const { return irr_; }
    uint8_t isr() const { return isr_; }
    uint8_t imr() const { return imr_; }

private:
    // The one place that works out what is deliverable, after every change
    // of IRR, ISR or IMR.
    void update() { deliverable_ = highestDeliverable(); }
    int highestDeliverable() const;
    void writeRegister(uint16_t offset, uint8_t value);
    void endOfInterrupt();

    uint8_t lines_ = 0;
    uint8_t irr_ = 0;
    uint8_t isr_ = 0;
    uint8_t imr_ = kBiosMask;
    bool readIsr_ = false;
    int deliverable_ = -1;  // what update() found: the IRQ INTR stands for, or -1
};

}  // namespace sim

#endif
