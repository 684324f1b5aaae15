/*
 * Publishes one CPU pointer to all threads through an atomic.
 */
#include "sim/pc/active_cpu.h"

#include <atomic>

namespace sim {

namespace {

std::atomic<CpuPorts*> g_active{nullptr};

}  // namespace

CpuPorts* activeCpu() { return g_active.load(); }

void setActiveCpu(CpuPorts* cpu) { g_active.store(cpu); }

// On a mismatch only the local `cpu` is overwritten; g_active stays.
void clearActiveCpu(CpuPorts* cpu) { g_active.compare_exchange_strong(cpu, nullptr); }

}  // namespace sim
