#include "tools/kelvo-check/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace kelvo_check {
namespace {

int stopPipe[2] = {-1, -1};
volatile sig_atomic_t firstSignal = 0;

void onStop(int signal) {
    if (firstSignal == 0) firstSignal = signal;
    const int saved = errno;
    const char note = 's';
    [[maybe_unused]] ssize_t ignored = ::write(stopPipe[1], &note, 1);
    errno = saved;
}

}  // namespace

bool installStopSignals() {
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return true;
}

int stopFd() { return stopPipe[0]; }
int stopSignal() { return firstSignal; }

}  // namespace kelvo_check
