// BREAK.COM: opens COM1 through the driver, registers a release hook as the
// console does, and raises INT 23h itself, as DOS does on Ctrl+C or
// Ctrl+Break during console I/O.  The door must run the hook and end the
// program there.

#include "async/async.h"
#include "platform.h"

static void releasePort(void) {
    PlatPrintf("released\n");
    AsyncStop();
}

int main(int, char**) {
    if (AsyncInit(0) != 0) {
        PlatPrintf("no port\n");
        return 2;
    }
    PlatOnBreak(releasePort);
    PlatPrintf("port open\n");
    asm volatile("int $0x23" : : : "memory");
    PlatPrintf("still running after the break\n");
    AsyncStop();
    return 3;
}
