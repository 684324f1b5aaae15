// The few C library functions that the program and the compiler's own code
// call, for a build without a C library.  Compiled without loop-to-call
// pattern matching, so that these loops do not turn into calls to themselves.

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "platform/dos/format.h"

extern "C" {

void* memset(void* dest, int value, size_t count) {
    unsigned char* d = static_cast<unsigned char*>(dest);
    while (count-- > 0) *d++ = static_cast<unsigned char>(value);
    return dest;
}

void* memcpy(void* dest, const void* src, size_t count) {
    unsigned char* d = static_cast<unsigned char*>(dest);
    const unsigned char* s = static_cast<const unsigned char*>(src);
    while (count-- > 0) *d++ = *s++;
    return dest;
}

void* memmove(void* dest, const void* src, size_t count) {
    unsigned char* d = static_cast<unsigned char*>(dest);
    const unsigned char* s = static_cast<const unsigned char*>(src);
    if (d < s) {
        while (count-- > 0) *d++ = *s++;
    } else {
        while (count > 0) {
            count--;
            d[count] = s[count];
        }
    }
    return dest;
}

int memcmp(const void* a, const void* b, size_t count) {
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    for (; count > 0; count--, x++, y++) {
        if (*x != *y) return *x < *y ? -1 : 1;
    }
    return 0;
}

size_t strlen(const char* text) {
    size_t n = 0;
    while (text[n] != '\0') n++;
    return n;
}

int vsnprintf(char* buf, size_t size, const char* fmt, va_list ap) {
    return dos::formatToBuffer(buf, size, fmt, ap);
}

}  // extern "C"
