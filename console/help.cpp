/*
 * Prints the operator's key list through PlatPrintf; main shows it before opening the port, and F1
 * shows it again.
 */
#include "console/console.h"
#include "platform.h"

void showHelp(void)
{
    PlatPrintf("KELVO-Testprogramm\n\n");
    PlatPrintf("F1:  Dieser Hilfetext\n");
    PlatPrintf("F2:  Display loeschen, Cursor Home\n");
    PlatPrintf("F3:  Toggle Cursor-Modus\n");
    PlatPrintf("F4:  Toggle Schreibmodus\n");
    PlatPrintf("F5:  Firmware-Version\n");
    // The caret marks Shift here: the dispatch table runs this query on code 0x58, Shift+F5.
    PlatPrintf("^F5: Aktuelle Text-Cursor-Position\n");
    PlatPrintf("F6:  Anz. freier Bytes im EEPROM\n");
    PlatPrintf("^F6: EEPROM loeschen\n");
    PlatPrintf("F7:  Graphikmodus Demoseite\n");
    PlatPrintf("F8:  Textmodus Demoseite\n");
    PlatPrintf("F9:  Demoprogramm\n");
    PlatPrintf("Pfeiltasten: Bargraph zeichnen\n\n");
    PlatPrintf("F10: Programmende\n\n");
}
