// The ending signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) and job control's
// stop and continue are blocked in every thread and taken by one thread of
// its own, "signals", which works outside signal context: an ending signal
// starts the end of the run (run_end.h), a stop gives the terminal back for
// as long as it lasts (terminal.h), a continue sets the console's mode again.
//
// SIGQUIT ends the run too: its core dump would leave the terminal raw and
// the port taken, for nothing a user of this program needs.  A stop that the
// parent set to be ignored stays ignored, and once the end has begun a stop
// is no longer taken (the end is over within a second anyway).
#ifndef ZADEVAZAD_PLATFORM_LINUX_SIGNAL_THREAD_H
#define ZADEVAZAD_PLATFORM_LINUX_SIGNAL_THREAD_H

namespace plat {

// Before any other thread exists, on the thread that becomes the program's:
// blocks the signals (every thread started later inherits that) and starts
// the thread that takes them.
void startSignalThread();

}  // namespace plat

#endif
