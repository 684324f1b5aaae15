// The one bound on every way out of a program: from the first request to end
// (F10, the end of the input, an ending signal, a start that failed) the
// process is gone within a second, whatever any thread holds or waits for.
//
// A POSIX timer on the monotonic clock, armed at that first request, raises
// SIGALRM.  Its handler depends on no lock, no thread and no file that the
// rest of the end may be stuck on, and does only async-signal-safe work: the
// program's own last repair (the console puts its terminal's saved mode
// back), one line on standard error saying what the end had not finished
// (one try, on a description of its own made in advance that never blocks:
// standard error may be a pipe that nobody reads), then _exit with the
// program's status as it stands.
//
// The signal goes to the process, and the kernel gives it to a thread that
// does not block it: every thread that sim::startThread made blocks all
// signals, so a program lets it through on its own thread (prepareWatchdog
// does that for the thread that calls it) and on any other thread that
// calls acceptWatchdogSignal(), so that one of them takes it whatever the
// others are doing.  A SIGALRM sent from outside changes nothing.
#ifndef ZADEVAZAD_BASE_WATCHDOG_H
#define ZADEVAZAD_BASE_WATCHDOG_H

#include <chrono>

namespace sim {

// From the first request to the watchdog's end of the process: a tenth of
// the second promised is left for the handler and for the kernel to take the
// process down.
inline constexpr std::chrono::milliseconds kWatchdogBound{900};

// What the watchdog does for the program that it ends.  The functions run in
// the signal handler: async-signal-safe, no lock.
struct WatchdogDuty {
    const char* program = "";              // starts its line: "PROGRAM: the end did not finish ..."
    void (*repair)() noexcept = nullptr;   // what must be put back before the process goes (may be null)
    int (*status)() noexcept = nullptr;    // the exit status as it stands (null: 1)
};

// Before any thread exists, on the program's own thread: the timer, the
// handler, standard error's way.  `duty` is copied.
void prepareWatchdog(const WatchdogDuty& duty);

// The first request to end: the process ends kWatchdogBound from now at the
// latest.  Later calls change nothing.  Any thread; no lock.
void armWatchdog() noexcept;

// When the watchdog will end the process: time_point::max() while it is not
// armed.  Any thread.
std::chrono::steady_clock::time_point watchdogDeadline() noexcept;

// On a thread that blocks every signal (sim::startThread's): it may take the
// watchdog's signal as well.
void acceptWatchdogSignal() noexcept;

// What the end is busy with, in words of what it leaves undone should the
// watchdog cut it short here (a string literal, or null for nothing).
void noteEndStep(const char* undoneIfCutHere) noexcept;

}  // namespace sim

#endif
