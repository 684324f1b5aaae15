// The console side of the platform door: the keys (PlatGetKey), the text
// output (PlatPrintf, PlatFlush) and the break hook (PlatOnBreak), over the
// process's standard input and output.  The key read, the output and the
// flush are break points (break_point.h).
//
// What the end of the run (shutdown.h) needs of the console is here too.
#ifndef ZADEVAZAD_PLATFORM_LINUX_CONSOLE_DOOR_H
#define ZADEVAZAD_PLATFORM_LINUX_CONSOLE_DOOR_H

#include <chrono>

#include "platform.h"

namespace plat {

// The hook that PlatOnBreak set, and none from then on.
PlatBreakHook takeBreakHook();

// The program's thread, at its end: writes what output is buffered.
void flushConsoleOutput();

// Any other thread, for an end that cannot wait for the program's thread:
// writes what is buffered for at most `limit`, and nothing at all while the
// program's thread is inside an output call of its own.
void flushConsoleOutputWithin(std::chrono::milliseconds limit);

// The errno of the first output that standard output refused (0: none), as
// far as it can be known without waiting on the program's thread.
int consoleOutputError();

// Stops reading the console's input and discards what the terminal still
// holds of it.  Whichever thread ends the run, once.
void endConsoleInput();

}  // namespace plat

#endif
