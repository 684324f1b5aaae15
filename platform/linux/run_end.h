// The end of the run, one path for every way out: F10, the end of the input
// and a start that failed (the program calls PlatEnding, then returns from
// main), and SIGINT, SIGTERM, SIGHUP and SIGQUIT.  docs/threads.md tells the
// story with the threads and locks around it.
//
// The first request to end arms the watchdog (base/watchdog.h: the process is
// gone within a second whatever is stuck) and gives the terminal back at
// once; later requests change nothing.  In order from there: the console's
// input stops and the terminal's unread input is discarded; the port is
// released by the program itself (its way out of main, or its break hook on
// its own thread); its last output is written, waiting no longer than
// kEndOutputBound on standard output; the machine stops (line clock, then
// the far ends, each within its bound); what was lost is said in one line
// through the notices (base/notice_sink.h), which get what is left of the
// watchdog's second to go out; the process ends with the run's status
// (below).
//
// A signal asks the program for a break, as DOS delivers Ctrl+Break: the
// program's thread takes it at its next break point (break_point.h), runs the
// hook and ends the run.  A program that reaches no break point within
// kBreakBound (paused in the middle of setting the rate, spinning in an
// interrupt handler) is not waited for: the signals' thread powers the
// machine off, so that nothing it would still write reaches a line, and ends
// the run itself.
//
// Exactly one thread ends the run; which one is decided by four states:
// running; a break asked for; ending on the program's thread; powered off
// by the signals' thread.
//
// The exit status of the run as it stands, kept for every way out, the
// watchdog's included (which reads it in a signal handler):
//  - a signal ended the run: 128 + its number, whatever else happened;
//  - otherwise something of the run was lost (standard output refused, or
//    not taken within the end's bound; a far end that could not keep what it
//    had to): 1;
//  - otherwise the program's own status: main's, which PlatEnding gives
//    ahead (0 after F10, 1 when the program failed, or promised a loss of
//    its own, such as bytes it could not send).
#ifndef ZADEVAZAD_PLATFORM_LINUX_RUN_END_H
#define ZADEVAZAD_PLATFORM_LINUX_RUN_END_H

#include <chrono>

namespace plat {

// How long the program's thread may take to reach a break point after a
// signal.
inline constexpr std::chrono::milliseconds kBreakBound{250};

// Before main and before any thread: what the end needs made in advance, and
// the end after main returns.
void prepareRunEnd();

// The signals' thread: an ending signal came.
void endOnSignal(int sig);

// Whether the end has begun (a job-control stop is then no longer taken: the
// end is over within a second anyway).
bool endHasBegun();

// The run's status as it stands.  Async-signal-safe.
int runStatus() noexcept;

}  // namespace plat

#endif
