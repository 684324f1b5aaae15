// The processor side of the door on the PC: port I/O, the interrupt flag and
// the vector table through DOS.

#include "platform.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/interrupt_entries.h"

// The "memory" clobbers keep the compiler from moving ring accesses across a
// register access: the driver's order of index stores and IER writes is part
// of its correctness.

uint8_t PlatInByte(uint16_t port) {
    uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

void PlatOutByte(uint16_t port, uint8_t value) {
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

void PlatDisable(void) { asm volatile("cli" : : : "memory"); }

void PlatEnable(void) { asm volatile("sti" : : : "memory"); }

// STI takes effect only after the next instruction, so no interrupt can slip
// in between the two and leave HLT waiting for the following one.
void PlatIdle(void) { asm volatile("sti\n\thlt" : : : "memory"); }

PlatVector PlatGetVect(uint8_t vector) { return dos::getVector(vector); }

void PlatSetVect(uint8_t vector, PlatVector handler) { dos::setVector(vector, handler); }

extern "C" {
void (*volatile zad_irq_target)(void) = nullptr;
}

void PlatSetVect(uint8_t vector, void (*handler)(void)) {
    // The target first: the vector may be taken as soon as it is set.
    zad_irq_target = handler;
    dos::setVector(vector, PlatVector{dos::codeSegment(), uint16_t(uintptr_t(&zad_irq_entry))});
}
