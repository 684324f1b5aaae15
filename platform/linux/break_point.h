// The points of the program where an asked-for break is taken: the door
// calls at which DOS looks at Ctrl+Break (a key read, console output, the
// wait for an interrupt), never inside or between the port accesses of the
// driver.  So the break hook runs on the program's own thread, between two
// of its steps, and never beside it.
//
// Kept apart from the shutdown itself so that the processor side of the door
// can hold a break point without the console side: a build without the
// console (the tests' own PCs) never asks for a break, and a break point
// there costs one atomic load.
#ifndef ZADEVAZAD_PLATFORM_LINUX_BREAK_POINT_H
#define ZADEVAZAD_PLATFORM_LINUX_BREAK_POINT_H

namespace plat {

using BreakTaker = void (*)();

// On the program's thread: runs the taker that askForBreak() installed, if
// any.  The taker may end the process and then never returns.
void breakPoint();

// Any thread: the next break point runs `taker`.
void askForBreak(BreakTaker taker);

}  // namespace plat

#endif
