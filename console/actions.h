// The function-key actions that the dispatch table starts.
#ifndef ZADEVAZAD_CONSOLE_ACTIONS_H
#define ZADEVAZAD_CONSOLE_ACTIONS_H

void clearDisplay(void);      // F2
void nextCursorMode(void);    // F3
void nextWriteMode(void);     // F4
void askVersion(void);        // F5
void askTextCursor(void);     // Shift+F5
void askFreeEeprom(void);     // F6
void eraseEeprom(void);       // Shift+F6
void startDisplayDemo(void);  // F9

#endif
