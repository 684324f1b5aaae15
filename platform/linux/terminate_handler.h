// A fault that escapes a thread (std::terminate) ends the process at once:
// the terminal gets its saved mode back first, without waiting on any lock
// that the failing thread may hold, then abort() leaves the core dump.
#ifndef ZADEVAZAD_PLATFORM_LINUX_TERMINATE_HANDLER_H
#define ZADEVAZAD_PLATFORM_LINUX_TERMINATE_HANDLER_H

namespace plat {

void installTerminateHandler();

}  // namespace plat

#endif
