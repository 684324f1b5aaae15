#include "platform/linux/shutdown.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <thread>

#include "platform/linux/break_point.h"
#include "platform/linux/console_door.h"
#include "platform/linux/console_in.h"
#include "platform/linux/console_out.h"
#include "platform/linux/key_decoder.h"
#include "platform/linux/run_machine.h"
#include "sim/pc/interrupt_entry.h"
#include "sim/setup/settings_check.h"
#include "sim/threads/start_thread.h"
#include "sim/threads/event_fd.h"

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

// The status of a run that never started: a setting was not understood.
constexpr int kExitSettingsNotUnderstood = 2;

// Who ends the run.  Exactly one of the program's thread and the signals'
// thread moves the state away from kRunning or kBreakAsked, and only that
// one touches the machine and the output from then on.
enum EndState : int {
    kRunning,
    kBreakAsked,       // a signal came; the program's next break point ends the run
    kEndingOnProgram,  // the program's thread ends the run (main returned, or a break)
    kPoweredOff,       // the program was given up; the signals' thread ends the run
};
std::atomic<int> gState{kRunning};
std::atomic<int> gSignal{0};

// Made before main, never closed: the process ends with them.
int gBreakWakeFd = -1;   // readable once a break is asked for
int gBreakTakenFd = -1;  // readable once the program's thread has taken it
int gStopSignalsFd = -1; // readable when the signals' thread is to return
std::thread* gSignalThread = nullptr;

// The signals that end the run.  SIGQUIT too: its core dump would leave the
// terminal raw and the port taken, for nothing a user of this program needs.
sigset_t endingSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    return set;
}

// The ending signals and job control's stop and continue.  A stop that the
// parent set to be ignored stays ignored.
sigset_t handledSignals() {
    sigset_t set = endingSignals();
    struct sigaction stop{};
    if (sigaction(SIGTSTP, nullptr, &stop) == 0 && stop.sa_handler != SIG_IGN) sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    return set;
}

// A stop asked for by job control (kill -TSTP, or Ctrl+Z where the terminal
// still makes signals): while stopped the terminal has the mode it had before
// the program, and the console's mode comes back when the process goes on.
// The stop itself is the signal's own default action, taken on this thread
// alone, so that the shell sees the job stopped by SIGTSTP; where the kernel
// drops it (an orphaned process group, which nobody could continue) the
// program simply goes on.
void stopForJobControl() {
    suspendConsoleMode();
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);  // returns once continued
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    resumeConsoleMode();
}

// Says on standard error what the end lost; true when nothing was.
bool reportLosses(bool farEndsKept) {
    constexpr auto kBound = std::chrono::milliseconds(50);
    bool whole = true;
    if (!farEndsKept) {
        writeWithin(STDERR_FILENO, "ZADEVAZAD: a far end could not keep what it had to (see above)\n", kBound);
        whole = false;
    }
    if (const int error = consoleOutputError()) {
        const std::string text = std::string("ZADEVAZAD: standard output could not be written: ") +
                                 std::strerror(error) + "\n";
        writeWithin(STDERR_FILENO, text, kBound);
        whole = false;
    }
    return whole;
}

// The program's thread ends the run: the port is released (by the console's
// main, or by its break hook just before), so the machine may stop.  True
// when nothing was lost.
bool endOnProgramThread() {
    giveTerminalBack();
    endConsoleInput();
    const bool kept = shutDownRunMachine();
    flushConsoleOutput();
    return reportLosses(kept);
}

// The program's thread at a break point, once a break was asked for.
void takeBreak() {
    int expected = kBreakAsked;
    if (!gState.compare_exchange_strong(expected, kEndingOnProgram)) {
        if (expected != kPoweredOff) return;
        // Given up: the signals' thread is ending the process; nothing more
        // may move here.
        for (;;) ::pause();
    }
    askForBreak(nullptr);
    sim::signalEventFd(gBreakTakenFd);
    if (PlatBreakHook hook = takeBreakHook()) hook();
    endOnProgramThread();
    ::_exit(128 + gSignal.load());
}

// Waits until `fd` is readable or `deadline` has come.
void waitReadableUntil(int fd, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, fd < 0 ? 0 : 1, static_cast<int>(left.count())) > 0) return;
    }
}

// On the signals' thread.
void endOnSignal(int sig) {
    const auto start = Clock::now();
    giveTerminalBack();
    int none = 0;
    gSignal.compare_exchange_strong(none, sig);  // the first signal gives the status
    int expected = kRunning;
    if (!gState.compare_exchange_strong(expected, kBreakAsked)) return;  // the run is ending already
    sig = gSignal.load();
    askForBreak(takeBreak);
    sim::signalEventFd(gBreakWakeFd);
    wakeRunMachine();  // a program idling in the PC's HLT

    waitReadableUntil(gBreakTakenFd, start + kBreakBound);
    int asked = kBreakAsked;
    if (gState.compare_exchange_strong(asked, kPoweredOff)) {
        // No break point in time: the port is never released, but nothing
        // that the program would still write reaches a line.
        endConsoleInput();
        const bool kept = powerOffRunMachine();
        const auto left = start + kEndBound - std::chrono::milliseconds(150) - Clock::now();
        flushConsoleOutputWithin(std::chrono::duration_cast<std::chrono::milliseconds>(left));
        reportLosses(kept);
        ::_exit(128 + sig);
    }
    // The program's thread ends the run; should it get stuck on the way, the
    // process ends all the same.
    waitReadableUntil(-1, start + kEndBound);
    ::_exit(128 + sig);
}

void takeSignals(int signalFd) {
    for (;;) {
        pollfd p[2] = {{gStopSignalsFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        if (p[0].revents) return;
        signalfd_siginfo info{};
        if (::read(signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
        const int sig = static_cast<int>(info.ssi_signo);
        if (sig == SIGTSTP)
            stopForJobControl();
        else if (sig == SIGCONT)
            resumeConsoleMode();  // continued after a stop it did not see (SIGSTOP)
        else
            endOnSignal(sig);
    }
}

// main has returned (F10, end of input, a port that could not be opened):
// exit() runs this before the static objects go.
void endAfterMain() {
    int expected = kRunning;
    if (!gState.compare_exchange_strong(expected, kEndingOnProgram)) {
        if (expected == kBreakAsked) takeBreak();  // a signal came first: it ends the run
        for (;;) ::pause();                        // given up meanwhile
    }
    sim::signalEventFd(gStopSignalsFd);
    if (gSignalThread && gSignalThread->joinable()) gSignalThread->join();
    // A loss fails the run; otherwise main's own status stands.
    if (!endOnProgramThread()) ::_exit(1);
}

// Standard input, output and error are open before anything else opens a
// file: otherwise the first file opened (an eventfd of the program's own)
// would take the place of a closed one, and the console would read its keys
// from it, or write its texts into it.  A closed input is then an empty one,
// the end of input.  Before every static object's construction.
__attribute__((constructor(101))) void openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) ::close(opened);  // taken meanwhile: cannot happen before main
    }
}

// Before anything runs (the banner included): a setting that is not
// understood ends the program with status 2, having said what is wrong and
// what would be right; nothing has touched a line or the terminal yet.
void refuseSettingsNotUnderstood() {
    const sim::SettingsVerdict verdict = sim::checkSettingsOfEnvironment();
    for (const std::string& notice : verdict.notices) {
        const std::string line = "ZADEVAZAD: " + notice + "\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
    }
    if (verdict.errors.empty()) return;
    for (const std::string& error : verdict.errors) {
        const std::string line = error + "\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
    }
    ::_exit(kExitSettingsNotUnderstood);
}

[[noreturn]] void onTerminate() {
    giveTerminalBack();
    std::abort();
}

// Before main and before any thread exists: the handled signals are blocked
// in every thread and read by one thread of their own, which does the
// terminal's part of a stop and starts the end outside signal context.
struct EarlySetup {
    EarlySetup() {
        refuseSettingsNotUnderstood();
        const sigset_t set = handledSignals();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        signal(SIGPIPE, SIG_IGN);  // a closed stdout is reported by write, not fatal
        // The simulated PC's interrupt signal, sent from outside before the
        // PC is there, would otherwise end the process by its default action.
        sim::InterruptEntry::installSignalHandler();
        std::set_terminate(onTerminate);
        gBreakWakeFd = ::eventfd(0, EFD_CLOEXEC);
        gBreakTakenFd = ::eventfd(0, EFD_CLOEXEC);
        gStopSignalsFd = ::eventfd(0, EFD_CLOEXEC);
        const int signalFd = ::signalfd(-1, &set, SFD_CLOEXEC);
        offerRunMachine();
        // The table that the console's key decoding builds on first use is
        // built now, so that they are destroyed only after endAfterMain
        // has run: exit() destroys static objects in the reverse order of
        // their construction and of the handlers' registration.
        keySequenceTable();
        std::atexit(endAfterMain);
        gSignalThread = new std::thread(sim::startThread("signals", [signalFd] { takeSignals(signalFd); }));
    }
} earlySetup;

}  // namespace

int breakWakeFd() { return gBreakWakeFd; }

}  // namespace plat
