#include "platform/linux/session.h"

#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/linux/pc_door.h"
#include "sim/pc/real_time_pc.h"
#include "sim/setup/ports_from_environment.h"
#include "sim/threads/start_thread.h"

namespace plat {

namespace {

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
// the program, and the console's mode comes back when the process goes on.  The stop itself is the
// signal's own default action, taken on this thread alone, so that the shell
// sees the job stopped by SIGTSTP; where the kernel drops it (an orphaned
// process group, which nobody could continue) the program simply goes on.
void stopForJobControl() {
    plat::suspendConsoleMode();
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);  // returns once continued
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    plat::resumeConsoleMode();
}

sim::Pc* startMachineOnFirstUse() { return Session::instance().startMachine(); }

// Before main and before any thread exists: the handled signals are blocked
// in every thread and taken by one thread of their own, which can then do
// the whole shutdown, or the terminal's part of a stop, outside signal
// context.
struct EarlySetup {
    EarlySetup() {
        const sigset_t set = handledSignals();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        signal(SIGPIPE, SIG_IGN);  // a closed stdout is reported by write, not fatal
        setMachineFactory(startMachineOnFirstUse);
        sim::startThread("signals", [set] {
            for (;;) {
                int sig = 0;
                if (sigwait(&set, &sig) != 0) continue;
                if (sig == SIGTSTP)
                    stopForJobControl();
                else if (sig == SIGCONT)
                    plat::resumeConsoleMode();  // continued after a stop it did not see (SIGSTOP)
                else
                    Session::instance().endOnSignal(sig);
            }
        }).detach();
    }
} earlySetup;

}  // namespace

Session& Session::instance() {
    static Session session;
    return session;
}

Session::Session() = default;

Session::~Session() {
    // Normal end: the port is already released by the program; the far ends
    // finish (a last picture, a device's settings) when the PC goes.
    pc_.reset();
    closeConsole();
}

void Session::closeConsole() {
    if (in_) in_->restore();
    std::lock_guard lock(outMu_);
    if (out_) out_->flush();
}

sim::Pc* Session::startMachine() {
    if (pc_) return pc_.get();
    pc_ = std::make_unique<sim::RealTimePc>();
    sim::fitPortsFromEnvironment(*pc_);
    pc_->start();
    return pc_.get();
}

int Session::readKey() {
    if (!in_) in_ = std::make_unique<ConsoleIn>(STDIN_FILENO, localeIsUtf8());
    return in_->readKey();
}

void Session::write(std::string_view cp437) {
    std::lock_guard lock(outMu_);
    if (!out_) {
        bool terminal = isatty(STDOUT_FILENO);
        out_ = std::make_unique<ConsoleOut>(
            STDOUT_FILENO, localeIsUtf8() ? ConsoleOut::Encoding::kUtf8 : ConsoleOut::Encoding::kEightBit,
            terminal ? ConsoleOut::Buffering::kNone : ConsoleOut::Buffering::kFull);
    }
    out_->write(cp437);
}

void Session::flush() {
    std::lock_guard lock(outMu_);
    if (out_) out_->flush();
}

void Session::setBreakHook(PlatBreakHook hook) { breakHook_.store(hook); }

void Session::endOnSignal(int sig) {
    // The port first, while the machine still runs; then nothing more moves
    // on the PC, the far ends keep what they must, and the terminal is
    // restored.  The program's own thread is never joined: it may be
    // anywhere.
    if (PlatBreakHook hook = breakHook_.exchange(nullptr)) hook();
    if (pc_) pc_->powerOff();
    restoreConsoleModeFromSignal();
    {
        std::unique_lock lock(outMu_, std::try_to_lock);
        if (lock.owns_lock() && out_) out_->flush();
    }
    _exit(128 + sig);
}

}  // namespace plat

// The console side of the platform door.

int16_t PlatGetKey(void) {
    int key = plat::Session::instance().readKey();
    return key < 0 ? int16_t(PLAT_KEY_END) : int16_t(key);
}

int PlatPrintf(const char* fmt, ...) {
    char small[512];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    if (n < 0) return n;
    if (size_t(n) < sizeof small) {
        plat::Session::instance().write(std::string_view(small, size_t(n)));
        return n;
    }
    std::string large(size_t(n) + 1, '\0');
    va_start(args, fmt);
    std::vsnprintf(large.data(), large.size(), fmt, args);
    va_end(args);
    large.resize(size_t(n));
    plat::Session::instance().write(large);
    return n;
}

void PlatFlush(void) { plat::Session::instance().flush(); }

void PlatOnBreak(PlatBreakHook hook) { plat::Session::instance().setBreakHook(hook); }
