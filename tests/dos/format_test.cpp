// The DOS build's printf formatter against the C library's, for the
// conversions the system's texts and commands use and the flags around them.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/dos/format.h"

namespace {

// Formats the same arguments with dos::formatToBuffer and with snprintf, and expects equal text
// and equal return values. The variadic oursInto wraps the va_list interface, and expectLikeLibc
// passes one argument pack to both sides. The last two tests use fixed expectations instead, for
// short buffers and for conversions the formatter does not support.
int oursInto(char* buf, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = dos::formatToBuffer(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

template <class... Args>
void expectLikeLibc(const char* fmt, Args... args) {
    char ours[128], theirs[128];
    int ourCount = oursInto(ours, sizeof ours, fmt, args...);
    int theirCount = std::snprintf(theirs, sizeof theirs, fmt, args...);
    EXPECT_STREQ(ours, theirs) << "format \"" << fmt << "\"";
    EXPECT_EQ(ourCount, theirCount) << "format \"" << fmt << "\"";
}

TEST(DosFormat, IntegersAsTheCommandsAndMessagesUseThem) {
    for (int v : {0, 1, -1, 5, 50, 100, 239, 1234, 32767, -32768, INT_MAX, INT_MIN}) {
        expectLikeLibc("%d", v);
        expectLikeLibc("\x1bGP%d,%d;", v, v / 2);
        expectLikeLibc("%3d%%", v);
        expectLikeLibc("%i|%-5d|%+d|% d|%05d|%.3d|%8.3d|%-08d|", v, v, v, v, v, v, v, v);
    }
}

TEST(DosFormat, UnsignedAndHex) {
    for (unsigned v : {0u, 5u, 0x47u, 0x62u, 0xFFu, 0x1234u, 0xFFFFFFFFu}) {
        expectLikeLibc("Unsupported key 0x00 0x%02X", v);
        expectLikeLibc("%u|%x|%X|%o|%#x|%#X|%#o|%08x|%-6X|%.0u", v, v, v, v, v, v, v, v, v, v);
    }
}

TEST(DosFormat, LengthModifiers) {
    // The values are too wide on purpose and must be cut to the named type: 70000 prints as 4464
    // for %hd, and 300 as 44 for %hhd.
    expectLikeLibc("%hd %hu %hhd %hhu %hx", 70000, 70000, 300, 300, 0x12345);
    expectLikeLibc("%ld %lu %zu %lx", -123456L, 123456UL, size_t(42), 0xABCDEFUL);
}

TEST(DosFormat, CharactersAndText) {
    expectLikeLibc("%c|%c|%3c|%-3c|", 'A', 0x81, 'x', 'y');
    expectLikeLibc("KELVO Firmware Version: %s\b \n", "1.23;");
    expectLikeLibc("%s|%10s|%-10s|%.2s|%.0s|%s", "Zoka", "Zoka", "Zoka", "Zoka", "Zoka", "");
    expectLikeLibc("\x1bGT%s\x04", "Vellaxon");
    expectLikeLibc("100%% %%d");
}

TEST(DosFormat, WidthAndPrecisionFromArguments) {
    // A negative width argument means left-justified, so -6 acts like %-6d, and a negative
    // precision counts as none given.
    expectLikeLibc("%*d|%-*d|%*d|%.*s|%.*d", 6, 42, 6, 42, -6, 42, 3, "abcdef", -1, 7);
}

TEST(DosFormat, BufferLimitAsVsnprintf) {
    char buf[8];
    // The return value is the full length, 11 for "abcdef-1234", while 8 bytes hold only 7
    // characters and the terminator. With size 0 nothing may be written, which the 'x' below
    // shows.
    EXPECT_EQ(oursInto(buf, sizeof buf, "%s-%d", "abcdef", 1234), 11);
    EXPECT_STREQ(buf, "abcdef-");
    EXPECT_EQ(oursInto(buf, 1, "%d", 5), 1);
    EXPECT_STREQ(buf, "");
    buf[0] = 'x';
    EXPECT_EQ(oursInto(buf, 0, "%d", 12345), 5);
    EXPECT_EQ(buf[0], 'x');
}

TEST(DosFormat, UnsupportedConversionsShowAsWritten) {
    char buf[64];
    EXPECT_EQ(oursInto(buf, sizeof buf, "a%lld b %q c%", 1LL), 13);
    EXPECT_STREQ(buf, "a%lld b %q c%");
}

}  // namespace
