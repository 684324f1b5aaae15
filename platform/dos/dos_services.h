// The DOS and processor services that the door is built on, one inline
// function each.  Everything runs in the tiny model: CS = DS = ES = SS, and a
// near pointer is an offset in that one segment.
#ifndef ZAD_PLATFORM_DOS_DOS_SERVICES_H
#define ZAD_PLATFORM_DOS_DOS_SERVICES_H

#include <stdint.h>

#include "platform.h"

namespace dos {

enum Handle : uint16_t { STDIN = 0, STDOUT = 1, STDERR = 2 };

inline uint16_t codeSegment() {
    uint16_t segment;
    asm volatile("mov %%cs, %0" : "=r"(segment));
    return segment;
}

// INT 21h 35h: the vector comes back in ES:BX; ES is the program's own data
// segment and must be restored at once.
inline PlatVector getVector(uint8_t vector) {
    uint16_t segment, offset;
    asm volatile(
        "pushw %%es\n\t"
        "int $0x21\n\t"
        "mov %%es, %0\n\t"
        "popw %%es"
        : "=r"(segment), "=b"(offset)
        : "a"(uint16_t(0x3500 | vector))
        : "cc", "memory");
    return PlatVector{segment, offset};
}

// INT 21h 25h: the handler goes in DS:DX.
inline void setVector(uint8_t vector, PlatVector handler) {
    asm volatile(
        "pushw %%ds\n\t"
        "mov %2, %%ds\n\t"
        "int $0x21\n\t"
        "popw %%ds"
        :
        : "a"(uint16_t(0x2500 | vector)), "d"(handler.offset), "c"(handler.segment)
        : "cc", "memory");
}

// INT 21h 40h.  Returns the number of bytes written, 0 on an error.
inline uint16_t write(uint16_t handle, const char* data, uint16_t length) {
    uint16_t ax = 0x4000;
    uint8_t failed;
    asm volatile("int $0x21\n\tsetc %1"
                 : "+a"(ax), "=qm"(failed)
                 : "b"(handle), "c"(length), "d"(uint16_t(uintptr_t(data)))
                 : "cc", "memory");
    return failed ? 0 : ax;
}

// INT 21h 44h/00h: true when the handle leads to a character device (the
// console, NUL, AUX ...) rather than to a file.
inline bool isDevice(uint16_t handle) {
    uint16_t ax = 0x4400;
    uint16_t info;
    uint8_t failed;
    asm volatile("int $0x21\n\tsetc %1"
                 : "+a"(ax), "=qm"(failed), "=d"(info)
                 : "b"(handle)
                 : "cc");
    return !failed && (info & 0x80) != 0;
}

// INT 21h 44h/06h: for a file, whether a byte is left before its end.
inline bool inputReady(uint16_t handle) {
    uint16_t ax = 0x4406;
    uint8_t failed;
    asm volatile("int $0x21\n\tsetc %1" : "+a"(ax), "=qm"(failed) : "b"(handle) : "cc");
    return !failed && (ax & 0xFF) != 0;
}

// INT 21h 07h: one byte of standard input, no echo, no break check.
inline uint8_t readKey() {
    uint16_t ax = 0x0700;
    asm volatile("int $0x21" : "+a"(ax) : : "cc", "memory");
    return uint8_t(ax);
}

// INT 21h 4Ch.
[[noreturn]] inline void exit(uint8_t status) {
    asm volatile("int $0x21" : : "a"(uint16_t(0x4C00 | status)) : "memory");
    __builtin_unreachable();
}

}  // namespace dos

#endif
