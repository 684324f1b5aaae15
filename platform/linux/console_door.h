// The console side of the platform door: the keys (PlatGetKey), the text
// output (PlatPrintf, PlatFlush, PlatNotice) and the break hook (PlatOnBreak),
// over the process's standard input, output and error.  The key read, the
// output and the flush are break points (break_point.h), and a wait in them,
// for a key or for room on standard output, ends when a break is asked for.
//
// Before the program waits for a key, what it printed is written, as the
// PC's screen shows it at once: a pipe or a log gets each answer when it is
// given, in one write per burst of keys.  While that write waits for room, a
// key that comes is taken (the text waits in the buffer), so F10 still ends
// the run; a full buffer holds the program up until standard output takes
// some (the back-pressure that any program meets) or a break is asked for.
//
// What the end of the run (run_end.h) needs of the console is here too.
#ifndef ZADEVAZAD_PLATFORM_LINUX_CONSOLE_DOOR_H
#define ZADEVAZAD_PLATFORM_LINUX_CONSOLE_DOOR_H

#include <chrono>
#include <string>

#include "platform.h"

namespace plat {

// How long the end of a run waits on standard output in all: an output that
// nobody reads costs the end this much, then what is left is dropped (and
// said).
inline constexpr std::chrono::milliseconds kEndOutputBound{250};

// The hook that PlatOnBreak set, and none from then on.
PlatBreakHook takeBreakHook();

// Stops reading the console's input and discards what the terminal still
// holds of it.  Whichever thread ends the run, once.
void endConsoleInput();

// The end has begun: from now on the console's output waits on standard
// output for kEndOutputBound at most, counted from here.
void boundConsoleOutput();

// Writes what is buffered, within that bound.  On another thread than the
// program's (which has been given up) it does nothing while the program's
// thread is inside an output call of its own.
void finishConsoleOutput();

// What standard output lost, in words for the end's report ("standard output
// could not be written: ..."); empty when nothing was lost, or when the
// program's thread is inside an output call.
std::string consoleOutputLoss();

}  // namespace plat

#endif
