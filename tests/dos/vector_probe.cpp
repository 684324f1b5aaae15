// VECTORS.COM: prints what a serial driver must give back when it ends, the
// vectors of IRQ 3 and IRQ 4 and the 8259A's interrupt mask, so that a test
// can compare them before and after a run.

#include "platform.h"

int main(int, char**) {
    PlatVector irq3 = PlatGetVect(0x0B);
    PlatVector irq4 = PlatGetVect(0x0C);
    PlatPrintf("IRQ3 %04X:%04X IRQ4 %04X:%04X IMR %02X\n", irq3.segment, irq3.offset, irq4.segment, irq4.offset,
               PlatInByte(0x21));
    return 0;
}
