// The end of the run, one path for every way out: F10 and end of input (the
// program returns from main), SIGINT, SIGTERM, SIGHUP and SIGQUIT.
//
// In order, on every path: the terminal is given back (once, and no raw mode
// comes back after it); the port is released by the program's own break hook
// on the program's thread; the machine stops (clock, then far ends, each
// within its bound); the console's output is written; the process ends.
//
// A signal is taken by a thread of its own, which gives the terminal back at
// once and asks the program for a break, as DOS delivers Ctrl+Break: the
// program's thread takes it at its next break point (break_point.h), runs the
// hook and ends the run with 128 + the signal's number.  A program that
// reaches no break point within kBreakBound (blocked writing to a stopped
// terminal, or paused in the middle of setting the rate) is not waited for:
// the signal's thread powers the machine off, so that nothing it would still
// write reaches a line, and ends the run itself.  Whatever happens, the
// process is gone kEndBound after the signal.
//
// A job-control stop (SIGTSTP) gives the terminal back for as long as it
// lasts; a continue sets the console's mode again.
#ifndef ZADEVAZAD_PLATFORM_LINUX_SHUTDOWN_H
#define ZADEVAZAD_PLATFORM_LINUX_SHUTDOWN_H

#include <chrono>

namespace plat {

// How long the program's thread may take to reach a break point after a
// signal, and how long the whole end may take from the signal to the exit
// (the far ends' close bound and the rest within it).
inline constexpr std::chrono::milliseconds kBreakBound{250};
inline constexpr std::chrono::milliseconds kEndBound{950};

// An eventfd that becomes readable, and stays so, once a break is asked for:
// a wait of the program's thread on its input wakes on it and goes to a
// break point.
int breakWakeFd();

}  // namespace plat

#endif
