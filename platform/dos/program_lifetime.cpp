// The program's start and end on DOS, and the break request in between.
// The entry stub (program_entry.s) calls zad_dos_start, then main with the
// arguments prepared here, then zad_dos_end with main's status.

#include <stdint.h>

#include "platform.h"
#include "platform/dos/command_tail.h"
#include "platform/dos/console_output.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/interrupt_entries.h"

namespace {

enum {
    BREAK_VECTOR = 0x23,
    COMMAND_TAIL_MAX = 127,
    MAX_ARGS = 64,
    // A break ends the run before F10: reported as a run that failed.
    BREAK_STATUS = 1,
};

char tailText[COMMAND_TAIL_MAX + 1];
PlatVector savedBreakVector;
PlatBreakHook volatile breakHook;

void restoreBreakVector() { dos::setVector(BREAK_VECTOR, savedBreakVector); }

}  // namespace

// The PSP's command tail: a length byte, then the text (placed by the linker
// script at offset 80h of the program's segment).
extern "C" const uint8_t zad_psp_command_tail[1 + COMMAND_TAIL_MAX];

// argv for main; the stub passes it with the count that zad_dos_start gives.
extern "C" char* zad_argv[1 + MAX_ARGS + 1];
char* zad_argv[1 + MAX_ARGS + 1];

extern "C" int zad_dos_start(void) {
    int length = zad_psp_command_tail[0];
    if (length > COMMAND_TAIL_MAX) length = COMMAND_TAIL_MAX;
    for (int i = 0; i < length; i++) tailText[i] = char(zad_psp_command_tail[1 + i]);
    // The program never reads its own path; DOS keeps it far away, behind
    // the environment, so a fixed name stands in for it.
    static char programName[] = "ZADEVAZAD";
    zad_argv[0] = programName;
    int argc = 1 + dos::splitCommandTail(tailText, length, zad_argv + 1, MAX_ARGS);
    zad_argv[argc] = nullptr;

    savedBreakVector = dos::getVector(BREAK_VECTOR);
    dos::setVector(BREAK_VECTOR, PlatVector{dos::codeSegment(), uint16_t(uintptr_t(&zad_break_entry))});
    return argc;
}

extern "C" int zad_dos_end(int status) {
    breakHook = nullptr;
    dos::flushConsoleOutput();
    restoreBreakVector();
    return status & 0xFF;
}

void PlatOnBreak(PlatBreakHook hook) { breakHook = hook; }

// Nothing runs beside the program that could hold its way out up: its last
// output is written as any other.
void PlatEnding(int16_t) {}

// Ctrl+C or Ctrl+Break during console I/O: DOS calls INT 23h.  The hook
// releases a port the program has started, while the program still owns its
// memory; then the program ends as at its normal end.
extern "C" void zad_dos_break(void) {
    PlatBreakHook hook = breakHook;
    breakHook = nullptr;
    if (hook != nullptr) hook();
    dos::exit(uint8_t(zad_dos_end(BREAK_STATUS)));
}
