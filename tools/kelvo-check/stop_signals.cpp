/*
 * Keeps the first stop signal's number and wakes waiters through a pipe; installStopSignals() must
 * run first, since until then stopFd() is -1, which poll passes over.
 */
#include "tools/kelvo-check/stop_signals.h"

#include "tools/common/signal_pipe.h"

#include <signal.h>

namespace kelvo_check {
namespace {

int stopPipe[2] = {-1, -1};
volatile sig_atomic_t firstSignal = 0;

void onStop(int signal) {
    if (firstSignal == 0) firstSignal = signal;
    tools::notePipe(stopPipe[1], 's');
}

}  // namespace

bool installStopSignals() { return tools::installSignalPipe(stopPipe, onStop, {SIGINT, SIGTERM, SIGHUP, SIGQUIT}); }

int stopFd() { return stopPipe[0]; }
int stopSignal() { return firstSignal; }

}  // namespace kelvo_check
