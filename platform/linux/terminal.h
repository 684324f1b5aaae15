// The console's terminal over the whole run: its raw mode while the program
// reads keys, the mode it had before, which goes back at the end (once, and
// no raw mode comes back after it) and for the time of a job-control stop,
// and what was typed but never read, which the end discards.  One terminal
// per run: the one that the console's input is.
//
// Every switch is ordered by one lock, under which nothing waits on the
// terminal: the control strings (bracketed paste) go out through a
// description of its own without blocking (base/non_blocking_sink.h), so a
// terminal whose output is stopped only misses them.  restoreTerminalNow()
// takes no lock at all, for an end that cannot wait for anything.
#ifndef ZADEVAZAD_PLATFORM_LINUX_TERMINAL_H
#define ZADEVAZAD_PLATFORM_LINUX_TERMINAL_H

namespace plat {

// The program's thread, when a console input (`owner`) opens `fd`: the
// terminal's mode is saved and the raw mode set (no echo, no line editing,
// no signals, no CR translation; output processing kept), with bracketed
// paste on, so that pasted text comes marked.  False when `fd` is no
// terminal, when the mode cannot be set, and once the end has given the
// terminal back.  A second owner takes the terminal over; what goes back is
// still the mode from before either.
bool takeTerminal(int fd, const void* owner);

// The saved mode back (bracketed paste off), if `owner` still holds the
// terminal.
void releaseTerminal(const void* owner) noexcept;

// The end of the run, on whichever thread ends it: the saved mode back,
// bracketed paste off, exactly once.  From then on no raw mode is set again,
// neither by a new owner nor by a continue after a stop.
void giveTerminalBack() noexcept;

// The end of the run: what was typed on the console's terminal and never
// read is discarded (a shell would run it), only while the terminal is in
// this process's foreground (in the background its input is another job's).
void discardUnreadInput() noexcept;

// Job control, from the thread that takes the stop and continue signals.
// stopForJobControl() gives the terminal its saved mode, stops the process
// as the stop signal's default action does (the shell sees a job stopped by
// SIGTSTP) and sets the raw mode again once continued; resumeConsoleMode()
// does the latter alone, after a stop this process did not see (SIGSTOP).
// The raw mode comes back only in the terminal's foreground: in the
// background reading stops the process again, and the next continue in the
// foreground sets it.  Neither does anything once the terminal is given back
// or no owner holds it.
void stopForJobControl() noexcept;
void resumeConsoleMode() noexcept;

// Async-signal-safe and without a lock, for an end that cannot wait (the
// watchdog, a crash): while the raw mode may be set, the saved mode goes
// back (bracketed paste off, one try that never waits); unread input is
// discarded from the foreground.
void restoreTerminalNow() noexcept;

}  // namespace plat

#endif
