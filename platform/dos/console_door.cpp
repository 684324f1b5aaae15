// The console side of the door on DOS: keys from standard input through
// INT 21h 07h, formatted output to standard output through INT 21h 40h,
// notices to standard error (the console, wherever output goes).
//
// Standard output is a text stream: each line feed goes out as CR LF.  It is
// written at once when it is a device (the console), and in blocks when it is
// redirected to a file.

#include <stdarg.h>

#include "platform.h"
#include "platform/dos/console_output.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/format.h"

namespace {

enum Kind : uint8_t { UNKNOWN, DEVICE, DISK_FILE };

Kind inputKind;
Kind outputKind;

char outBuf[512];
uint16_t outUsed;

Kind kindOf(uint16_t handle) { return dos::isDevice(handle) ? DEVICE : DISK_FILE; }

// A notice is short: it goes out in pieces of this size, each a write.
struct NoticeLine {
    char text[80];
    uint16_t used;
};

void writeNotice(NoticeLine& line) {
    if (line.used > 0) (void)dos::write(dos::STDERR, line.text, line.used);
    line.used = 0;
}

void putNotice(void* context, char c) {
    NoticeLine& line = *static_cast<NoticeLine*>(context);
    if (line.used + 2 > uint16_t(sizeof line.text)) writeNotice(line);
    if (c == '\n') line.text[line.used++] = '\r';
    line.text[line.used++] = c;
}

void putRaw(char c) {
    if (outUsed == sizeof outBuf) dos::flushConsoleOutput();
    outBuf[outUsed++] = c;
}

void putText(void*, char c) {
    if (c == '\n') putRaw('\r');
    putRaw(c);
}

}  // namespace

void dos::flushConsoleOutput() {
    // Emptied before the write: a break request during the write, whose
    // handler flushes too, then finds nothing to write twice.
    uint16_t length = outUsed;
    outUsed = 0;
    const char* at = outBuf;
    while (length > 0) {
        uint16_t written = dos::write(dos::STDOUT, at, length);
        if (written == 0) return;  // disk full or no output: nothing more to do
        at += written;
        length = uint16_t(length - written);
    }
}

int16_t PlatGetKey(void) {
    if (inputKind == UNKNOWN) inputKind = kindOf(dos::STDIN);
    // Function 07h does not block at the end of a redirected input, it comes
    // back with stale bytes: the file's position tells the end instead.  A
    // device blocks until a key comes.
    if (inputKind == DISK_FILE && !dos::inputReady(dos::STDIN)) return PLAT_KEY_END;
    return dos::readKey();
}

int PlatPrintf(const char* fmt, ...) {
    if (outputKind == UNKNOWN) outputKind = kindOf(dos::STDOUT);
    va_list ap;
    va_start(ap, fmt);
    int count = dos::formatTo(putText, nullptr, fmt, ap);
    va_end(ap);
    if (outputKind == DEVICE) dos::flushConsoleOutput();
    return count;
}

void PlatFlush(void) { dos::flushConsoleOutput(); }

int PlatNotice(const char* fmt, ...) {
    // Standard output first: where both reach the screen, they keep their order.
    dos::flushConsoleOutput();
    NoticeLine line;
    line.used = 0;
    va_list ap;
    va_start(ap, fmt);
    int count = dos::formatTo(putNotice, &line, fmt, ap);
    va_end(ap);
    writeNotice(line);
    return count;
}
