/*
 * Fits UARTs together with their lines and keeps the active PC in one atomic pointer.
 */
#include "sim/pc/pc.h"

#include <atomic>

namespace sim {

namespace {

std::atomic<Pc*> g_active{nullptr};

}  // namespace

Pc::Pc() = default;

Pc::~Pc() {
    Pc* self = this;
    // Cleared only if it still names this PC: if B was activated after A, destroying A leaves B
    // active.
    g_active.compare_exchange_strong(self, nullptr);
}

Pc* Pc::active() { return g_active.load(); }

void Pc::activate() { g_active.store(this); }

Uart8250& Pc::fitUart(int com, std::unique_ptr<LineEnd> farEnd) {
    Uart8250& uart = machine_.fitUart(com);
    lines_.addLine(com, uart, std::move(farEnd), nullptr, lineWake());
    return uart;
}

Uart8250& Pc::fitUart(int com, FarEndFactory openFarEnd) {
    Uart8250& uart = machine_.fitUart(com);
    lines_.addLine(com, uart, nullptr, std::move(openFarEnd), lineWake());
    return uart;
}

}  // namespace sim
