// The part of <stdio.h> that the program uses, for a build without a C
// library: formatting into a buffer.  Console output goes through the door.
#ifndef ZAD_DOS_STDIO_H
#define ZAD_DOS_STDIO_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int vsnprintf(char* buf, size_t size, const char* fmt, va_list ap);

#ifdef __cplusplus
}
#endif

#endif
