/*
 * Fills every entry first, since the loop then overwrites the eight PIC vectors.
 */
#include "sim/pc/vector_table.h"

#include "sim/pc/pic8259.h"

namespace sim {

VectorTable::VectorTable(Handler biosIrqHandler, Handler iret) {
    table_.fill(iret);
    for (int irq = 0; irq < 8; ++irq) table_[Pic8259::kVectorBase + irq] = biosIrqHandler;
}

}  // namespace sim
