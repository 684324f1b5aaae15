// ZADEVAZAD: test console for the KELVO display on a serial port.
//
// Every ordinary key goes to the display as it is; extended keys run the
// actions of the dispatch table.  F10 ends the program.

#include <signal.h>
#include <stdint.h>

#include "async/async.h"
#include "channel/comm.h"
#include "channel/commands.h"
#include "console/console.h"
#include "state/mode_state.h"
#include "platform.h"

enum {
    LINE_8N1 = 3,     // LCR: 8 data bits, no parity, 1 stop bit
    HAND_DTR_RTS = 3  // MCR: DTR and RTS raised
};

// Set while the port is ours to release.  The break hook runs on the
// program's own thread at a point where a break is looked for (a key read,
// console output, a wait for the line), never inside the driver; the flag is
// cleared before the port is stopped, so that the port is released once,
// whichever path gets there first.
static volatile sig_atomic_t portOpen = 0;

static void releasePort(void)
{
    if (portOpen) {
        portOpen = 0;
        AsyncStop();
    }
}

// Equal over the whole text, with only the ASCII letters folded.
static int16_t sameText(const char* a, const char* b)
{
    for (;; a++, b++) {
        char x = (*a >= 'a' && *a <= 'z') ? (char)(*a - 'a' + 'A') : *a;
        char y = (*b >= 'a' && *b <= 'z') ? (char)(*b - 'a' + 'A') : *b;
        if (x != y)
            return 0;
        if (x == '\0')
            return 1;
    }
}

int main(int argc, char* argv[])
{
    static const char* const portNames[] = {"COM1", "COM2", "COM3", "COM4"};
    int16_t COM_PORT = 0;
    int16_t fertig = 0;
    int16_t c;
    int16_t i;

    // A 16-bit index cannot count further; an argument list that long gets
    // its first INT16_MAX - 1 arguments compared rather than a wrapped index.
    for (i = 1; i < argc && i < INT16_MAX; i++) {
        int16_t known = 0;
        for (int16_t n = 0; n < 4; n++) {
            if (sameText(argv[i], portNames[n])) {
                COM_PORT = n;
                known = 1;
            }
        }
        if (known)
            continue;
        if (sameText(argv[i], "?")) {
            PlatPrintf("Syntax: ZADEVAZAD ComPort\n");
            PlatPrintf("        mit ComPort = COM1, COM2, COM3 oder COM4\n\n");
            PlatEnding(1);
            PlatFlush();
            return 1;
        }
        PlatPrintf("Ung\x81ltiger Parameter: %s\n", argv[i]);
    }

    PlatPrintf("KELVO Testprogramm in C / C++\n");
    PlatPrintf("Serielle Testkonsole f\x81r das KELVO-Display, Ende mit F10\n");
    PlatPrintf("Eingestellte Schnittstelle: COM%d\n\n", COM_PORT + 1);
    showHelp();

    if (AsyncInit(COM_PORT) != 0) {
        PlatPrintf("Fehler beim Initialisieren der Schnittstelle\n");
        PlatEnding(1);
        PlatFlush();
        return 1;
    }
    portOpen = 1;
    PlatOnBreak(releasePort);
    AsyncSet(COMM_BAUD, LINE_8N1);
    AsyncHand(HAND_DTR_RTS);
    printfComm(CMD_CURSOR, currentCursor);

    int16_t unsent = 0;
    while (!fertig) {
        c = PlatGetKey();
        if (c == 0x00 || c == 0xE0) {
            c = PlatGetKey();
            if (c != PLAT_KEY_END) {
                fertig = dispatchKey(c);
                continue;
            }
        } else if (c != PLAT_KEY_END) {
            printfComm("%c", c);
            continue;
        }
        // End of input: a scripted session ends as after F10, but only once
        // the display has had everything it queued, or the line has stopped
        // taking it.
        unsent = waitCommSent();
        fertig = 1;
    }

    // What was typed and never reached the line fails the run.
    int16_t status = unsent != 0 ? 1 : 0;
    PlatEnding(status);
    releasePort();
    PlatOnBreak(nullptr);
    if (unsent != 0)
        PlatNotice("ZADEVAZAD: end of input: %d bytes not sent, nothing left the port for %d s\n", unsent,
                   COMM_DRAIN_STALL_MS / 1000);
    PlatFlush();
    return status;
}
