// Every thread that the programs start comes from here.
//
// Such a thread takes no signal at all: the interrupt entry's signal belongs
// to the program's own thread, and the ending signals, job control's and
// SIGPIPE are for the one thread that waits for them (or for the program's
// own handlers).  A signal that the kernel gave to a worker instead would run
// a handler beside the program, or stop a thread that holds a lock.
//
// What escapes a thread's body is said on standard error, naming the thread,
// and ends the process through std::terminate, whose handler (where the
// program installs one) gives the terminal back.  A thread that cannot be
// started throws std::system_error to the caller, which decides what the
// program does without it.
#ifndef ZADEVAZAD_BASE_START_THREAD_H
#define ZADEVAZAD_BASE_START_THREAD_H

#include <functional>
#include <thread>

namespace sim {

// `name` (at most 15 characters show in ps and gdb) must outlive the thread:
// a string literal.
std::thread startThread(const char* name, std::function<void()> body);

}  // namespace sim

#endif
