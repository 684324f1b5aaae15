#include "platform/linux/run_machine.h"

#include <unistd.h>

#include <atomic>

#include "platform/linux/pc_door.h"
#include "sim/pc/real_time_pc.h"
#include "sim/setup/ports_from_environment.h"

namespace plat {
namespace {

// Written once by the program's thread.  The PC is never destroyed: its end
// (shutDown or powerOff) stops its threads and drops its far ends, and
// what is left of it may still be woken or touched by the program's thread
// until the process ends.
std::atomic<sim::RealTimePc*> gPc{nullptr};

sim::Pc* buildRunMachine() {
    if (sim::RealTimePc* pc = gPc.load()) return pc;
    auto* pc = new sim::RealTimePc();
    // Somebody at a terminal watches the display too, and is given its live view.
    sim::fitPortsFromEnvironment(*pc, ::isatty(STDIN_FILENO) == 1);
    pc->start();
    gPc.store(pc);
    return pc;
}

}  // namespace

void offerRunMachine() { setMachineFactory(buildRunMachine); }

bool idleRunMachineUntilWoken() {
    sim::RealTimePc* pc = gPc.load();
    if (!pc) return false;
    pc->idle(sim::Nanos::max());
    return true;
}

void wakeRunMachine() {
    if (sim::RealTimePc* pc = gPc.load()) pc->wakeProgram();
}

bool shutDownRunMachine() {
    setMachineFactory(nullptr);  // a port access after the end is a fault, not a new machine
    sim::RealTimePc* pc = gPc.load();
    return pc ? pc->shutDown() : true;
}

bool powerOffRunMachine() {
    sim::RealTimePc* pc = gPc.load();
    return pc ? pc->powerOff() : true;
}

}  // namespace plat
