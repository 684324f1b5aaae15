#include "tools/kelvo-check/stop_signals.h"

#include "tools/common/signal_pipe.h"

#include <signal.h>

#include <atomic>

namespace kelvo_check {
namespace {

int stopPipe[2] = {-1, -1};
// Read by every panel's thread: an atomic that needs no lock is as safe in
// a handler as sig_atomic_t and, unlike it, safe across threads.
std::atomic<int> firstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void onStop(int signal) {
    int none = 0;
    firstSignal.compare_exchange_strong(none, signal);
    tools::notePipe(stopPipe[1], 's');
}

}  // namespace

bool installStopSignals() { return tools::installSignalPipe(stopPipe, onStop, {SIGINT, SIGTERM, SIGHUP, SIGQUIT}); }

int stopFd() { return stopPipe[0]; }
void stopEveryWait() { tools::notePipe(stopPipe[1], 'a'); }
int stopSignal() { return firstSignal.load(); }

}  // namespace kelvo_check
