// The real-mode interrupt vector table: 256 entries, each the handler that
// the CPU enters for that vector.
//
// Not modelled: the table as memory at 0000:0000 (a program that writes a
// vector directly, rather than through the DOS services, is not seen), and
// software interrupts (INT n) other than through these entries.
#ifndef ZADEVAZAD_SIM_PC_VECTOR_TABLE_H
#define ZADEVAZAD_SIM_PC_VECTOR_TABLE_H

#include <array>
#include <cstdint>

namespace sim {

using Handler = void (*)();

class VectorTable {
public:
    // The BIOS's hardware-interrupt handlers (vectors 0x08..0x0F) only end
    // the interrupt at the PIC; every other vector just returns.
    explicit VectorTable(Handler biosIrqHandler, Handler iret);

    Handler get(uint8_t vector) const { return table_[vector]; }
    void set(uint8_t vector, Handler handler) { table_[vector] = handler; }

private:
    std::array<Handler, 256> table_;
};

}  // namespace sim

#endif
