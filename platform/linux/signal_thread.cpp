#include "platform/linux/signal_thread.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/notice_sink.h"
#include "platform/linux/run_end.h"
#include "platform/linux/terminal.h"
#include "base/watchdog.h"
#include "base/start_thread.h"

namespace plat {
namespace {

// The ending signals and job control's stop and continue.
sigset_t handledSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCONT}) sigaddset(&set, sig);
    struct sigaction stop{};
    if (sigaction(SIGTSTP, nullptr, &stop) == 0 && stop.sa_handler != SIG_IGN) sigaddset(&set, SIGTSTP);
    return set;
}

[[noreturn]] void takeSignals(int signalFd) {
    // The watchdog's signal may come here as well as to the program's thread.
    sim::acceptWatchdogSignal();
    for (;;) {
        signalfd_siginfo info{};
        if (::read(signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
        const int sig = static_cast<int>(info.ssi_signo);
        if (sig == SIGTSTP) {
            if (!endHasBegun()) stopForJobControl();
        } else if (sig == SIGCONT) {
            resumeConsoleMode();  // continued after a stop it did not see (SIGSTOP)
        } else {
            endOnSignal(sig);
        }
    }
}

}  // namespace

void startSignalThread() {
    const sigset_t set = handledSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    const int signalFd = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (signalFd < 0) {
        // Then the signals keep their own actions: they end the process
        // without the end's care, but they end it.
        sim::notice("ZADEVAZAD: signals: %s\n", std::strerror(errno));
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    // Never joined: the process ends with _exit, with this thread still
    // taking the signals that come during the end (they change nothing).
    sim::startThread("signals", [signalFd] { takeSignals(signalFd); }).detach();
}

}  // namespace plat
