// A program on the real platform whose way out gets stuck, as the first
// argument says, for the tests of the end of a run:
//   handler  the interrupt handler spins for good;
//   hook     the break hook never returns;
//   end      the program asks to end (status 0), then never gets out of main.
// It opens COM1, says "ready" and waits for a key (on a terminal, in the raw
// mode); once the key has come it says "stuck" and gets stuck as told.
#include <string.h>
#include <unistd.h>

#include "async/async.h"
#include "platform.h"

enum { kCom1Vector = 0x0C };

static void spin(void) {
    for (;;) asm volatile("");
}

static void hang(void) {
    for (;;) pause();
}

static void releasePort(void) { AsyncStop(); }

int main(int argc, char* argv[]) {
    const char* how = argc > 1 ? argv[1] : "";
    if (AsyncInit(0) != 0) return 2;
    PlatOnBreak(strcmp(how, "hook") == 0 ? hang : releasePort);
    PlatPrintf("ready\n");
    PlatFlush();
    if (PlatGetKey() == PLAT_KEY_END) return 3;
    PlatPrintf("stuck\n");
    PlatFlush();
    if (strcmp(how, "handler") == 0) {
        PlatSetVect(kCom1Vector, spin);
        AsyncOut('x');  // the transmitter's interrupt enters the spin
    } else if (strcmp(how, "end") == 0) {
        PlatEnding(0);
        hang();
    }
    while (PlatGetKey() != PLAT_KEY_END) {
    }
    return 0;
}
