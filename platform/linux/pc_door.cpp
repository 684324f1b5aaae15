// The processor side of the platform door, backed by the simulated PC that
// is currently started.
#include <cstdio>
#include <cstdlib>

#include "base/notice_sink.h"
#include "platform.h"
#include "platform/linux/break_point.h"
#include "platform/linux/pc_door.h"
#include "sim/pc/pc.h"

namespace {

// Null until setMachineFactory() is called; pc() then finds only a machine that is already
// started.
plat::MachineFactory g_factory = nullptr;

// Looked up anew on every access. The factory's result is not kept here, so the factory runs again
// unless active() finds a PC by then.
sim::Pc& pc() {
    sim::Pc* pc = sim::Pc::active();
    if (!pc && g_factory) pc = g_factory();
    if (!pc) {
        // Any byte is a valid port reading, so PlatInByte() could not report this failure to its
        // caller.
        sim::lastNotice("internal error: port access with no simulated PC started\n");
        std::abort();
    }
    return *pc;
}

}  // namespace

void plat::setMachineFactory(MachineFactory factory) { g_factory = factory; }

uint8_t PlatInByte(uint16_t port) { return pc().in(port); }
void PlatOutByte(uint16_t port, uint8_t value) { pc().out(port, value); }
void PlatDisable(void) { pc().cli(); }
void PlatEnable(void) { pc().sti(); }
PlatVector PlatGetVect(uint8_t vector) { return pc().getVector(vector); }
void PlatSetVect(uint8_t vector, PlatVector handler) { pc().setVector(vector, handler); }
uint32_t PlatMillis(void) { return pc().millis(); }
void PlatIdle(void) {
    // Comes before idling, so that a break already asked for is taken now and not after the wait.
    plat::breakPoint();
    pc().idle();
}
