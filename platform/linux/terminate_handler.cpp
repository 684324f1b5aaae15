/*
 * Registers a process-wide terminate handler that restores the terminal first, since abort() never
 * returns to do it.
 */
#include "platform/linux/terminate_handler.h"

#include <cstdlib>
#include <exception>

#include "platform/linux/terminal.h"

namespace plat {
namespace {

[[noreturn]] void onTerminate() {
    restoreTerminalNow();
    std::abort();
}

}  // namespace

void installTerminateHandler() { std::set_terminate(onTerminate); }

}  // namespace plat
