// The CPU that the BIOS's own handlers run on.
//
// A vector holds nothing but a handler's address, as on the PC, so the
// BIOS's handler of a hardware interrupt (which only ends the interrupt at
// the PIC) reaches its CPU through this one pointer: the PC that started
// last.  Kept below the chips and the PC alike, so that neither reaches up
// for it.
#ifndef ZADEVAZAD_SIM_PC_ACTIVE_CPU_H
#define ZADEVAZAD_SIM_PC_ACTIVE_CPU_H

#include <cstdint>

namespace sim {

class CpuPorts {
public:
    virtual uint8_t in(uint16_t port) = 0;
    virtual void out(uint16_t port, uint8_t value) = 0;

protected:
    ~CpuPorts() = default;
};

// Null until a PC starts.
CpuPorts* activeCpu();
void setActiveCpu(CpuPorts* cpu);
// Only while `cpu` is still the active one (a PC that goes).
void clearActiveCpu(CpuPorts* cpu);

}  // namespace sim

#endif
