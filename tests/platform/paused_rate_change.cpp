// A program on the real platform that stops in the middle of setting its
// line's rate, as the driver's AsyncSet would be if the scheduler paused it
// there: the divisor latch open (LCR 0xFF), the divisor not yet written.
//
// It first makes sure that its far end is connected (it sends 'A' until the
// peer answers), says "paused" on standard output, and then waits, without
// coming to a break point, until the LCR changes behind its back (which only
// a port release from another thread could do) or 5 s pass.  Then it writes
// the divisor and the frame as AsyncSet does: if the latch was closed
// meanwhile, its low byte goes out as data, and is on the wire before the
// program's next break point.
#include <time.h>

#include "async/async.h"
#include "platform.h"

enum {
    kCom1 = 0x3F8,
    kDll = kCom1,
    kDlm = kCom1 + 1,
    kLcr = kCom1 + 3,
    kDivisor = 6,  // 19200 baud
    kLine8N1 = 3,
    kDtrRts = 3,
};

static void releasePort(void) { AsyncStop(); }

static void sleepMs(long ms) {
    timespec t{0, ms * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

int main() {
    if (AsyncInit(0) != 0) return 2;
    PlatOnBreak(releasePort);
    AsyncSet(19200, kLine8N1);
    AsyncHand(kDtrRts);
    for (int tries = 0; AsyncIn() == 0; ++tries) {
        if (tries == 100) return 3;  // no peer after 5 s
        AsyncOut('A');
        sleepMs(50);
    }
    PlatPrintf("paused\n");
    PlatFlush();

    PlatDisable();
    PlatOutByte(kLcr, 0xFF);
    for (int waited = 0; waited < 5000 && PlatInByte(kLcr) == 0xFF; ++waited) sleepMs(1);
    PlatOutByte(kDll, kDivisor);
    PlatOutByte(kDlm, 0);
    PlatOutByte(kLcr, kLine8N1);
    PlatEnable();
    sleepMs(20);  // busy for a moment, as a program is between two break points
    while (PlatGetKey() != PLAT_KEY_END) {
    }
    return 0;
}
