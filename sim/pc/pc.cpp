/*
 * Fits each UART in two steps, first among the chips and then as a line with its far end, and
 * registers the PC as the active CPU.
 */
#include "sim/pc/pc.h"

namespace sim {

Pc::Pc() = default;

Pc::~Pc() { clearActiveCpu(this); }

// Only PCs make themselves the active CPU.
Pc* Pc::active() { return static_cast<Pc*>(activeCpu()); }

void Pc::activate() { setActiveCpu(this); }

Uart8250& Pc::fitUart(int com, std::unique_ptr<LineEnd> farEnd) {
    Uart8250& uart = machine_.fitUart(com);
    // lineWake() is pure virtual in Pc, so no UART may be fitted from Pc's own constructor.
    lines_.addLine(com, uart, std::move(farEnd), nullptr, lineWake());
    return uart;
}

Uart8250& Pc::fitUart(int com, FarEndFactory openFarEnd) {
    Uart8250& uart = machine_.fitUart(com);
    lines_.addLine(com, uart, nullptr, std::move(openFarEnd), lineWake());
    return uart;
}

}  // namespace sim
