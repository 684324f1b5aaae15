// The one door from the console, channel, demonstrations and driver to the
// machine.  Everything above this header is plain logic that would build for
// a real-mode PC with another implementation of these functions; on Linux they
// are backed by the simulated PC in sim/pc.
#ifndef ZADEVAZAD_PLATFORM_H
#define ZADEVAZAD_PLATFORM_H

#include <stdint.h>

#if defined(ZAD_PLATFORM_DOS)
// An interrupt vector's content on the PC: a far pointer.
struct PlatVector {
    uint16_t segment;
    uint16_t offset;
};
#else
// An interrupt vector's content.  On the PC it is a far pointer (segment and
// offset); here it is the handler itself, and the saved "old handler" is that
// value.
typedef void (*PlatVector)(void);
#endif

// Processor: port I/O and the interrupt flag.
uint8_t PlatInByte(uint16_t port);
void PlatOutByte(uint16_t port, uint8_t value);
void PlatDisable(void);  // CLI
void PlatEnable(void);   // STI

// DOS services 35h and 25h.
PlatVector PlatGetVect(uint8_t vector);
void PlatSetVect(uint8_t vector, PlatVector handler);
#if defined(ZAD_PLATFORM_DOS)
// A handler of the program's own is not a far pointer: the vector then leads
// to the door's interrupt entry, which saves the interrupted state, calls
// the handler and returns from the interrupt.  One such handler at a time.
void PlatSetVect(uint8_t vector, void (*handler)(void));
#endif

// A monotonic millisecond clock for bounded waits (the BIOS tick count on the
// PC).  Wraps around; compare differences, never absolute values.
uint32_t PlatMillis(void);

// Nothing to do until an interrupt has come or the clock has moved: the
// PC's STI and HLT.  Every polling loop calls it between two polls, so that
// a wait costs no processor time.  It enables interrupts.  On the PC the
// timer tick ends it after 55 ms at the latest; an interrupt that arrives
// just before it ends it at once.
void PlatIdle(void);

// Console input: one byte per call, blocking, without echo.  Extended keys
// come as 0x00 or 0xE0 followed by the key code.
enum { PLAT_KEY_END = -1 };  // no more input will ever come
int16_t PlatGetKey(void);

// Formatted console output.  Texts are code page 437.
int PlatPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void PlatFlush(void);

// A notice for the operator beside the console's text: standard error, which
// stays on the screen when standard output is redirected.  Whole lines.
int PlatNotice(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The program has decided to end (F10, the end of its input, a start that
// failed) and will return `status` from main: what it does from here on (the
// port's release, its last output) is its way out.  Called once, before
// that way out.  Where something beside the program could hold the way out
// up (a standard output that nobody reads), the platform bounds it from
// here; DOS has nothing of the kind.
void PlatEnding(int16_t status);

// Called once when the operator or the system asks the program to stop
// (Ctrl+Break on the PC; SIGINT, SIGTERM, SIGHUP and SIGQUIT here), before the program
// ends.  Lets the console release a port it has started.  Null removes it.
typedef void (*PlatBreakHook)(void);
void PlatOnBreak(PlatBreakHook hook);

#endif
