#include "platform/linux/run_start.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "base/notice_sink.h"
#include "base/start_thread.h"
#include "base/watchdog.h"
#include "platform/linux/break_point.h"
#include "platform/linux/key_decoder.h"
#include "platform/linux/run_end.h"
#include "platform/linux/run_machine.h"
#include "platform/linux/terminal.h"
#include "sim/pc/interrupt_entry.h"
#include "sim/setup/settings_check.h"

extern "C" {
extern const char zad_run_start;
const char zad_run_start = 0;
}

namespace plat {
namespace {

// ---- 1. the settings gate ----------------------------------------------------

// Returns only when every setting is understood.
void refuseSettingsNotUnderstood() {
    const sim::SettingsVerdict verdict = sim::checkSettingsOfEnvironment();
    for (const std::string& notice : verdict.notices) sim::notices().say("ZADEVAZAD: " + notice + "\n");
    if (verdict.errors.empty()) return;
    for (const std::string& error : verdict.errors) sim::notices().say(error + "\n");
    sim::notices().finish("ZADEVAZAD", sim::NoticeSink::Clock::now() + sim::NoticeSink::kEndBound);
    ::_exit(kExitSettingsNotUnderstood);
}

// ---- 3. the terminate hook --------------------------------------------------------

[[noreturn]] void onTerminate() {
    restoreTerminalNow();
    std::abort();
}

// ---- 5. the signals' thread --------------------------------------------------------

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

// Before any other thread exists, on the thread that becomes the program's:
// blocks the signals (every thread started later inherits that) and starts
// the thread that takes them.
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

// ---- the start, in its order -----------------------------------------------------------

struct RunStart {
    RunStart() {
        refuseSettingsNotUnderstood();
        signal(SIGPIPE, SIG_IGN);
        sim::InterruptEntry::installSignalHandler();
        std::set_terminate(onTerminate);
        breakWakeFd();
        sim::prepareWatchdog({"ZADEVAZAD", restoreTerminalNow, runStatus});
        offerRunMachine();
        // The table that the console's key decoding builds on first use is
        // built now, before the end's registration: exit() destroys it only
        // after the end has stopped the thread that reads the keys.  Keys
        // from anything but a terminal are bytes as they are: no table.
        if (::isatty(STDIN_FILENO)) keySequenceTable();
        prepareRunEnd();
        startSignalThread();
    }
} runStart;

}  // namespace
}  // namespace plat
