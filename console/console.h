// The operator's side of the test console: help text, function-key actions
// and the dispatch of extended keys.
#ifndef ZADEVAZAD_CONSOLE_CONSOLE_H
#define ZADEVAZAD_CONSOLE_CONSOLE_H

#include <stdint.h>

extern const char* const pCursorMode[7];
extern const char* const pWriteMode[4];

// What the console prints when a query or the erase gets no answer in time.
#define TXT_NO_ANSWER "keine Antwort vom Display\n"

void showHelp(void);

// Runs the action of an extended key code.  Returns 1 for the key that ends
// the program, 0 for every other (an unknown code included).
int16_t dispatchKey(int16_t code);

#endif
