/*
 * Turns a printf-style format and its arguments into single characters, handed one by one to a put
 * callback, so the result needs no buffer of its own. formatTo walks the format once, gathers
 * flags, width and precision into a FieldFormat, and lets emitInteger or emitPadded lay out the
 * field through one shared Out, which counts. formatToBuffer runs the same walk with a callback
 * that stores into a bounded array.
 */
#include "platform/dos/format.h"

#include <stdint.h>

namespace dos {

namespace {

enum Flag : unsigned {
    LEFT = 1,
    ZERO = 2,
    PLUS = 4,
    SPACE = 8,
    ALT = 16,
};

struct FieldFormat {
    unsigned flags = 0;
    int width = 0;
    // Negative means absent because 0 is a real precision: "%.0s" prints nothing, "%s" the whole
    // string.
    int precision = -1;  // none given
};

struct Out {
    FormatPut put;
    void* context;
    int count;

    void emit(char c) {
        put(context, c);
        count++;
    }
    void repeat(char c, int times) {
        for (; times > 0; times--) emit(c);
    }
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Goes by length, not by a NUL, so "%c" can emit a zero byte and a string cut by precision needs
// no terminator. The 0 flag has no effect here; padding is blanks.
void emitPadded(Out& out, const FieldFormat& field, const char* text, int length) {
    int pad = field.width > length ? field.width - length : 0;
    if (!(field.flags & LEFT)) out.repeat(' ', pad);
    for (int i = 0; i < length; i++) out.emit(text[i]);
    if (field.flags & LEFT) out.repeat(' ', pad);
}

// One integer conversion: sign or prefix, zeros for precision or the 0 flag,
// then the digits, padded to the width.
void emitInteger(Out& out, const FieldFormat& field, uint32_t magnitude, bool negative, unsigned base, bool upper,
                 bool isSigned) {
    char digits[12];  // 32 bits in octal: 11 digits
    int length = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Digits are stored lowest first and emitted from the end. The value 0 stores none; its single
    // "0" comes from minDigits being 1, through the zeros count below.
    for (uint32_t v = magnitude; v != 0; v /= base) digits[length++] = set[v % base];
    // Precision 0 with the value 0 prints no digit at all.
    int minDigits = field.precision >= 0 ? field.precision : 1;
    // Octal "#" needs a leading zero: 8 has the digits "10", so minDigits becomes 3 and "010"
    // comes out. A plain 0 already gets its one zero and no second.
    if (base == 8 && (field.flags & ALT) && minDigits <= length) minDigits = length + 1;

    char prefix[2];
    int prefixLength = 0;
    if (isSigned) {
        if (negative)
            prefix[prefixLength++] = '-';
        else if (field.flags & PLUS)
            prefix[prefixLength++] = '+';
        else if (field.flags & SPACE)
            prefix[prefixLength++] = ' ';
    } else if (base == 16 && (field.flags & ALT) && magnitude != 0) {
        prefix[prefixLength++] = '0';
        prefix[prefixLength++] = upper ? 'X' : 'x';
    }

    int zeros = minDigits > length ? minDigits - length : 0;
    int body = prefixLength + zeros + length;
    int pad = field.width > body ? field.width - body : 0;
    // The 0 flag fills the width with zeros, unless a precision was given.
    if ((field.flags & ZERO) && !(field.flags & LEFT) && field.precision < 0) {
        // The padding moves behind the sign: "%+06d" with 42 has a body of 3 and a pad of 3, which
        // gives "+00042".
        zeros += pad;
        pad = 0;
    }
    if (!(field.flags & LEFT)) out.repeat(' ', pad);
    for (int i = 0; i < prefixLength; i++) out.emit(prefix[i]);
    out.repeat('0', zeros);
    while (length > 0) out.emit(digits[--length]);
    if (field.flags & LEFT) out.repeat(' ', pad);
}

}  // namespace

int formatTo(FormatPut put, void* context, const char* fmt, va_list ap) {
    Out out = {put, context, 0};
    // The va_list is walked here alone; a copy keeps the caller's untouched.
    va_list args;
    va_copy(args, ap);

    for (const char* p = fmt; *p != '\0'; p++) {
        if (*p != '%') {
            out.emit(*p);
            continue;
        }
        const char* start = p++;
        FieldFormat field;
        // Flags are read before the width, so the 0 in "%05d" is a flag, while the 0 in "%10d" is
        // reached only as a width digit.
        for (;; p++) {
            if (*p == '-')
                field.flags |= LEFT;
            else if (*p == '0')
                field.flags |= ZERO;
            else if (*p == '+')
                field.flags |= PLUS;
            else if (*p == ' ')
                field.flags |= SPACE;
            else if (*p == '#')
                field.flags |= ALT;
            else
                break;
        }
        if (*p == '*') {
            p++;
            int w = va_arg(args, int);
            // A negative width argument means left-aligned: "%*d" with -6 acts like "%-6d".
            if (w < 0) {
                field.flags |= LEFT;
                w = -w;
            }
            field.width = w;
        } else {
            while (isDigit(*p)) field.width = field.width * 10 + (*p++ - '0');
        }
        if (*p == '.') {
            p++;
            if (*p == '*') {
                p++;
                int n = va_arg(args, int);
                field.precision = n < 0 ? -1 : n;
            } else {
                field.precision = 0;
                while (isDigit(*p)) field.precision = field.precision * 10 + (*p++ - '0');
            }
        }
        // Integers are 32 bits on the PC; the modifiers only say which type
        // the argument has, and h / hh what to cut it to.
        enum Length { NONE, SHORT, CHAR, LONG, SIZE, UNSUPPORTED } length = NONE;
        if (*p == 'h') {
            length = p[1] == 'h' ? CHAR : SHORT;
            p += length == CHAR ? 2 : 1;
        } else if (*p == 'l') {
            // Both letters of "ll" are stepped over so that the echo below shows the whole "%lld";
            // no argument is fetched for it.
            length = p[1] == 'l' ? UNSUPPORTED : LONG;
            p += length == UNSUPPORTED ? 2 : 1;
        } else if (*p == 'z') {
            length = SIZE;
            p++;
        }

        char conv = *p;
        bool known = length != UNSUPPORTED;
        switch (known ? conv : '\0') {
        case 'd':
        case 'i': {
            int32_t v = length == LONG   ? int32_t(va_arg(args, long))
                        : length == SIZE ? int32_t(va_arg(args, size_t))
                                         : int32_t(va_arg(args, int));
            if (length == SHORT) v = int16_t(v);
            if (length == CHAR) v = int8_t(v);
            // Negated as unsigned, because the lowest value, -2147483648, has no positive
            // counterpart in int32_t.
            uint32_t magnitude = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
            emitInteger(out, field, magnitude, v < 0, 10, false, true);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            uint32_t v = length == LONG   ? uint32_t(va_arg(args, unsigned long))
                         : length == SIZE ? uint32_t(va_arg(args, size_t))
                                          : uint32_t(va_arg(args, unsigned));
            // The argument arrives promoted to int, so the cut happens here: "%hhu" with 300
            // prints 44.
            if (length == SHORT) v = uint16_t(v);
            if (length == CHAR) v = uint8_t(v);
            unsigned base = conv == 'u' ? 10 : conv == 'o' ? 8 : 16;
            emitInteger(out, field, v, false, base, conv == 'X', false);
            break;
        }
        case 'p': {
            FieldFormat pointer = field;
            pointer.flags |= ALT;
            emitInteger(out, pointer, uint32_t(uintptr_t(va_arg(args, void*))), false, 16, false, false);
            break;
        }
        case 'c': {
            char c = char(va_arg(args, int));
            emitPadded(out, field, &c, 1);
            break;
        }
        case 's': {
            const char* s = va_arg(args, const char*);
            if (s == nullptr) s = "(null)";
            int n = 0;
            while (s[n] != '\0' && (field.precision < 0 || n < field.precision)) n++;
            emitPadded(out, field, s, n);
            break;
        }
        case '%':
            out.emit('%');
            break;
        default:
            known = false;
            break;
        }
        if (!known) {
            // Shown as written, so that a mistake in a format is visible.
            for (const char* q = start; q <= p && *q != '\0'; q++) out.emit(*q);
            // The format ended inside a conversion; leaving here keeps the loop's p++ from
            // stepping past the NUL.
            if (*p == '\0') break;
        }
    }
    va_end(args);
    return out.count;
}

namespace {

struct BufferTarget {
    char* buf;
    size_t size;
    size_t used;
};

void putIntoBuffer(void* context, char c) {
    BufferTarget* target = static_cast<BufferTarget*>(context);
    // Keeps the last byte free for the NUL: size 4 takes three characters. Adding to used instead
    // of subtracting from size also keeps size 0 from wrapping around.
    if (target->used + 1 < target->size) target->buf[target->used++] = c;
}

}  // namespace

// Returns the full formatted length, as snprintf does, so a result of size or more means the text
// was cut. With size 0 buf is never touched.
int formatToBuffer(char* buf, size_t size, const char* fmt, va_list ap) {
    BufferTarget target = {buf, size, 0};
    int count = formatTo(putIntoBuffer, &target, fmt, ap);
    if (size > 0) buf[target.used] = '\0';
    return count;
}

}  // namespace dos
