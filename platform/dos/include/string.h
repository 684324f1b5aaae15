// The part of <string.h> that the program and the compiler's own code
// (structure copies, zeroing) need, for a build without a C library.
#ifndef ZAD_DOS_STRING_H
#define ZAD_DOS_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* memset(void* dest, int value, size_t count);
void* memcpy(void* dest, const void* src, size_t count);
void* memmove(void* dest, const void* src, size_t count);
int memcmp(const void* a, const void* b, size_t count);
size_t strlen(const char* text);

#ifdef __cplusplus
}
#endif

#endif
