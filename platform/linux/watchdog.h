// The one bound on every way out: from the first request to end (F10, the
// end of the input, an ending signal, a start that failed) the process is
// gone within a second, whatever any thread holds or waits for.
//
// A POSIX timer on the monotonic clock, armed at that first request, raises
// SIGALRM.  Its handler depends on no lock, no thread and no file that the
// rest of the end may be stuck on, and does only async-signal-safe work: the
// terminal's saved mode back (restoreTerminalNow), one line on standard error
// saying what the end had not finished (one try, on a description of its own
// made in advance that never blocks: standard error may be a pipe that
// nobody reads), then _exit with the run's status as it stands
// (run_status.h).
//
// The signal goes to the process, and the kernel gives it to a thread that
// does not block it: every thread that sim::startThread made blocks all
// signals, but the program's thread never blocks this one (its interrupt
// entry blocks only its own signal, even while a handler runs), and the
// signals' thread lets it through too, so that one of them takes it
// whatever the other is doing.  A SIGALRM sent from outside changes nothing.
#ifndef ZADEVAZAD_PLATFORM_LINUX_WATCHDOG_H
#define ZADEVAZAD_PLATFORM_LINUX_WATCHDOG_H

#include <chrono>

namespace plat {

// From the first request to the watchdog's end of the process: a tenth of
// the second promised is left for the handler and for the kernel to take the
// process down.
inline constexpr std::chrono::milliseconds kWatchdogBound{900};

// Before any thread exists: the timer, the handler, standard error's way.
void prepareWatchdog();

// The first request to end: the process ends kWatchdogBound from now at the
// latest.  Later calls change nothing.  Any thread; no lock.
void armWatchdog() noexcept;

// On a thread that blocks every signal (sim::startThread's): it may take the
// watchdog's signal as well.
void acceptWatchdogSignal() noexcept;

// What the end is busy with, in words of what it leaves undone should the
// watchdog cut it short here (a string literal, or null for nothing).
void noteEndStep(const char* undoneIfCutHere) noexcept;

}  // namespace plat

#endif
