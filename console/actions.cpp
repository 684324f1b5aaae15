#include "console/actions.h"

#include <string.h>

#include "channel/comm.h"
#include "channel/commands.h"
#include "console/console.h"
#include "state/mode_state.h"
#include "platform.h"

const char* const pCursorMode[7] = {
    "AUS",
    "BLINKEND AN TEXT-POSITION",
    "STEHEND AN TEXT-POSITION",
    "BLINKENDES KREUZ AN GRAPHIK-POSITION",
    "STEHENDES KREUZ AN GRAPHIK-POSITION",
    "BLINKENDER TEXTCURSOR AN GRAPHIK-POSITION",
    "STEHENDER TEXTCURSOR AN GRAPHIK-POSITION",
};

const char* const pWriteMode[4] = {"REPLACE", "COMPLEMENT", "CLEAR", "SET"};

enum {
    QUERY_BUF_SIZE = 20,
    QUERY_MAXLEN = QUERY_BUF_SIZE - 1,
    // Every answer byte shows as at most two characters.
    SHOWN_SIZE = 2 * QUERY_BUF_SIZE,
};

// The answer text of a reply, from behind the bytes its query passes over, in
// a form fit for the operator's terminal: the display's bytes are not trusted
// to be printable, so control bytes come out in caret notation (^A, ^[, ^?)
// instead of reaching the terminal raw.  A reply too short to reach the
// answer shows as an empty answer.
static const char* visibleAnswer(char* shown, const char* buf, size_t skip)
{
    size_t at = 0;
    if (strlen(buf) >= skip) {
        for (const char* p = buf + skip; *p != '\0'; p++) {
            uint8_t b = (uint8_t)*p;
            if (b < 0x20 || b == 0x7F) {
                shown[at++] = '^';
                shown[at++] = (char)(b ^ 0x40);
            } else {
                shown[at++] = (char)b;
            }
        }
    }
    shown[at] = '\0';
    return shown;
}

void clearDisplay(void)
{
    printfComm(CMD_GC);
    printfComm(CMD_GH);
    printfComm(CMD_TH);
}

void nextCursorMode(void)
{
    currentCursor++;
    if (currentCursor > 6)
        currentCursor = 0;
    printfComm(CMD_CURSOR, currentCursor);
    PlatPrintf("Cursor: %s\n", pCursorMode[currentCursor]);
}

void nextWriteMode(void)
{
    currentWrMode++;
    if (currentWrMode > 3)
        currentWrMode = 0;
    printfComm(CMD_TM, currentWrMode);
    printfComm(CMD_GM, currentWrMode);
    PlatPrintf("Schreibmodus: %s\n", pWriteMode[currentWrMode]);
}

// One query: send it, collect the reply into a buffer of its own, show the
// answer text behind the `passedOver` bytes with the terminator wiped by the
// label's "\b \n" tail.
static void askDisplay(const char* query, size_t passedOver, const char* label)
{
    char buf[QUERY_BUF_SIZE];
    char shown[SHOWN_SIZE];
    printfComm(query);
    // The query's letters follow its ESC; only a reply with the same ones
    // answers it.
    if (!waitCommESCFor(query + 1, buf, REPLY_TERM, QUERY_MAXLEN)) {
        PlatPrintf(TXT_NO_ANSWER);
        return;
    }
    PlatPrintf(label, visibleAnswer(shown, buf, passedOver));
}

// Each reply repeats its query's letters, so those are what is passed over.
void askVersion(void)
{
    askDisplay(CMD_QUERY_VERSION, sizeof CMD_QUERY_VERSION - 1, "KELVO Firmware Version: %s\b \n");
}

void askTextCursor(void)
{
    askDisplay(CMD_QUERY_TEXTPOS, sizeof CMD_QUERY_TEXTPOS - 1, "Text-Cursor-Position: %s\b \n");
}

void askFreeEeprom(void)
{
    askDisplay(CMD_QUERY_EEFREE, sizeof CMD_QUERY_EEFREE - 1, "Freie Bytes im EEPROM: %s\b \n");
}

void eraseEeprom(void)
{
    PlatPrintf("EEPROM wird geloescht.\nBitte warten...");
    PlatFlush();  // the open line must be readable during the wait, wherever output goes
    printfComm(CMD_ERASE);
    int16_t ok = waitCommAck();
    if (commTimedOut())
        PlatPrintf(" " TXT_NO_ANSWER);
    else if (ok)
        PlatPrintf(" EEPROM geloescht.\n");
    else
        PlatPrintf(" Fehler beim Loeschen.\n");
}

void startDisplayDemo(void)
{
    printfComm(CMD_TC);
    printfComm(CMD_TH);
    printfComm(CMD_DEMO);
}
