// printf-style formatting without a C library, for the console output and for
// vsnprintf.  Conversions: d i u x X o c s p %; flags - 0 + space #; width
// and precision as digits or *; length h hh l z.  A conversion outside this
// set (ll among them: 64-bit numbers are not formatted) is copied to the
// output as written.
#ifndef ZAD_PLATFORM_DOS_FORMAT_H
#define ZAD_PLATFORM_DOS_FORMAT_H

#include <stdarg.h>
#include <stddef.h>

namespace dos {

// Receives the formatted characters one by one.
typedef void (*FormatPut)(void* context, char c);

// Returns the number of characters produced.
int formatTo(FormatPut put, void* context, const char* fmt, va_list ap);

// vsnprintf's contract: at most size - 1 characters and a NUL into buf
// (nothing when size is 0); returns the full length.
int formatToBuffer(char* buf, size_t size, const char* fmt, va_list ap);

}  // namespace dos

#endif
