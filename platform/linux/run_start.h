// The start of the run, before main and before any thread: everything that
// must be in place before the program's first step, in its order (see
// run_start.cpp):
//
//  1. the settings gate: a setting in the environment that is not understood
//     ends the program with kExitSettingsNotUnderstood, having said what is
//     wrong and what would be right, before anything has touched a line or
//     the terminal (the banner included).  A variable of the program's prefix
//     that is no setting is said and left alone;
//  2. SIGPIPE ignored (a closed standard output is reported by the write, not
//     fatal), and the simulated PC's interrupt signal handled (sent from
//     outside before the PC is there, its default action would end the
//     process);
//  3. the terminate hook: a fault that escapes a thread (std::terminate)
//     gives the terminal its saved mode back, without waiting on any lock
//     the failing thread may hold, then abort() leaves the core dump;
//  4. the break wake, the watchdog (base/watchdog.h: its line names
//     ZADEVAZAD, it repairs the terminal and ends with the run's status),
//     the machine that the first port access builds, the key table, and the
//     end of the run (run_end.h);
//  5. the signals' thread, "signals": the ending signals (SIGINT, SIGTERM,
//     SIGHUP, SIGQUIT) and job control's stop and continue are blocked in
//     every thread and taken by this one, outside signal context: an ending
//     signal starts the end of the run (run_end.h), a stop gives the
//     terminal back for as long as it lasts (terminal.h), a continue sets the
//     console's mode again.  SIGQUIT ends the run too: its core dump would
//     leave the terminal raw and the port taken, for nothing a user of this
//     program needs.  A stop that the parent set to be ignored stays
//     ignored, and once the end has begun a stop is no longer taken (the end
//     is over within a second anyway).  The watchdog's SIGALRM may come to
//     this thread as well as to the program's.
//
// Nothing calls into the start; every program linked with this platform names
// zad_run_start on its link line (CMakeLists.txt), so that the static linker
// keeps it.
#ifndef ZADEVAZAD_PLATFORM_LINUX_RUN_START_H
#define ZADEVAZAD_PLATFORM_LINUX_RUN_START_H

namespace plat {

// The status of a run that never started: a setting was not understood.
inline constexpr int kExitSettingsNotUnderstood = 2;

}  // namespace plat

#endif
