#include "platform/linux/run_machine.h"

#include <atomic>

#include "platform/linux/pc_door.h"
#include "sim/pc/real_time_pc.h"
#include "sim/setup/ports_from_environment.h"

namespace plat {
namespace {

// Written once by the program's thread; read by the thread that ends the
// run, which is the program's own or, once the program is given up, the only
// one left to touch it.
std::atomic<sim::RealTimePc*> gPc{nullptr};

sim::Pc* buildRunMachine() {
    if (sim::RealTimePc* pc = gPc.load()) return pc;
    auto* pc = new sim::RealTimePc();
    sim::fitPortsFromEnvironment(*pc);
    pc->start();
    gPc.store(pc);
    return pc;
}

}  // namespace

void offerRunMachine() { setMachineFactory(buildRunMachine); }

bool shutDownRunMachine() {
    setMachineFactory(nullptr);  // a port access after the end is a fault, not a new machine
    sim::RealTimePc* pc = gPc.exchange(nullptr);
    if (!pc) return true;
    const bool kept = pc->shutDown();
    delete pc;
    return kept;
}

bool powerOffRunMachine() {
    sim::RealTimePc* pc = gPc.exchange(nullptr);
    return pc ? pc->powerOff() : true;
}

}  // namespace plat
