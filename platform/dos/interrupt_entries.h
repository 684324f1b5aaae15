// The assembler entries (interrupt_entries.s) through which the processor and
// DOS enter the program's own handlers.  Their addresses go into vectors;
// they are never called from C++.
#ifndef ZAD_PLATFORM_DOS_INTERRUPT_ENTRIES_H
#define ZAD_PLATFORM_DOS_INTERRUPT_ENTRIES_H

extern "C" {

// Hardware interrupt: saves everything, runs zad_irq_target on a stack of its
// own with DS = ES = CS, and returns with IRET.
void zad_irq_entry(void);
extern void (*volatile zad_irq_target)(void);

// INT 23h, the break request: sets up the program's segments and a stack of
// its own and calls zad_dos_break, which never returns.
void zad_break_entry(void);
[[noreturn]] void zad_dos_break(void);
}

#endif
