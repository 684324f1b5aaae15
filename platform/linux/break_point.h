// The points of the program where an asked-for break is taken: the door
// calls at which DOS looks at Ctrl+Break (a key read, console output, the
// wait for an interrupt), never inside or between the port accesses of the
// driver.  So the break hook runs on the program's own thread, between two
// of its steps, and never beside it.
//
// Kept apart from the end of the run itself so that the processor side of
// the door can hold a break point without the console side: a build without
// the console (the tests' own PCs) never asks for a break, and a break point
// there costs one atomic load.
#ifndef ZADEVAZAD_PLATFORM_LINUX_BREAK_POINT_H
#define ZADEVAZAD_PLATFORM_LINUX_BREAK_POINT_H

namespace plat {

using BreakTaker = void (*)();

// On the program's thread: runs the taker that askForBreak() installed, if
// any.  The taker may end the process and then never returns.
void breakPoint();

// Any thread: the next break point runs `taker`, and breakWakeFd() becomes
// readable for good.
void askForBreak(BreakTaker taker);

// The break is being taken: break points run nothing from now on.
void clearBreak();

// An eventfd that is readable once a break is asked for: a wait of the
// program's thread on anything else (a key, room on its output) waits on it
// too, and goes to a break point when it is readable.  Made on first use;
// the start of the run makes it before any thread exists.
int breakWakeFd();

}  // namespace plat

#endif
