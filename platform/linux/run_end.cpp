#include "platform/linux/run_end.h"

#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "platform.h"
#include "platform/linux/break_point.h"
#include "platform/linux/console_door.h"
#include "base/notice_sink.h"
#include "platform/linux/run_machine.h"
#include "platform/linux/terminal.h"
#include "base/watchdog.h"
#include "base/event_fd.h"
#include "base/wait.h"

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

// Who ends the run.  Exactly one of the program's thread and the signals'
// thread moves the state away from kRunning or kBreakAsked, and only that
// one touches the machine and the output from then on.
enum EndState : int {
    kRunning,
    kBreakAsked,       // a signal came; the program's next break point ends the run
    kEndingOnProgram,  // the program's thread ends the run (PlatEnding, main returned, or a break)
    kPoweredOff,       // the program was given up; the signals' thread ends the run
};
std::atomic<int> gState{kRunning};

// The status's parts; the first signal counts.
std::atomic<int> gProgramStatus{0};
std::atomic<int> gSignal{0};
std::atomic<bool> gLoss{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "read in a signal handler");

void keepProgramStatus(int status) noexcept { gProgramStatus.store(status); }

void keepEndingSignal(int sig) noexcept {
    int none = 0;
    gSignal.compare_exchange_strong(none, sig);
}

void noteLoss() noexcept { gLoss.store(true); }

int gBreakTakenFd = -1;  // readable once the program's thread has taken the break

// What the end leaves the watchdog to end the process in its own time.
constexpr std::chrono::milliseconds kWatchdogMargin{50};

// What the watchdog's line says is left undone when it cuts the end short.
constexpr const char* kProgramStep = "the program had not released its port and written its last output";
constexpr const char* kMachineStep = "the far ends were not all closed";
constexpr const char* kReportStep = "what was lost is not all said";

[[noreturn]] void parkForever() {
    for (;;) ::pause();
}

// The first request to end, of any kind.
void beginEnd() {
    sim::armWatchdog();
    giveTerminalBack();
}

// The console's part of an end on the program's thread: no more keys, and
// the output bounded.
void endConsole() {
    endConsoleInput();
    boundConsoleOutput();
}

// Says on standard error, in one line, what the end lost, and ends the
// process with the run's status.
[[noreturn]] void finish(bool farEndsKept) {
    sim::noteEndStep(kReportStep);
    std::string lost = consoleOutputLoss();
    if (!farEndsKept) lost += (lost.empty() ? "" : "; ") + std::string("a far end could not keep what it had to (see above)");
    if (!lost.empty()) {
        noteLoss();
        sim::notices().say("ZADEVAZAD: " + lost + "\n");
    }
    // Standard error gets what is left of the watchdog's second, but for
    // the watchdog's own margin, and no more than the notices' own bound.
    const auto deadline = std::min(Clock::now() + sim::NoticeSink::kEndBound, sim::watchdogDeadline() - kWatchdogMargin);
    sim::notices().finish("ZADEVAZAD", deadline);
    ::_exit(runStatus());
}

// The program's thread, once its port is released: its last output, then
// the machine.
[[noreturn]] void finishOnProgramThread() {
    finishConsoleOutput();
    if (!consoleOutputLoss().empty()) noteLoss();
    sim::noteEndStep(kMachineStep);
    finish(shutDownRunMachine());
}

// The program's thread at a break point, once a break was asked for.
void takeBreak() {
    int expected = kBreakAsked;
    if (!gState.compare_exchange_strong(expected, kEndingOnProgram)) {
        // Given up: the signals' thread is ending the process; nothing more
        // may move here.
        if (expected == kPoweredOff) parkForever();
        return;
    }
    clearBreak();
    sim::signalEventFd(gBreakTakenFd);
    endConsole();
    sim::noteEndStep(kProgramStep);
    if (PlatBreakHook hook = takeBreakHook()) hook();
    finishOnProgramThread();
}

// The program's thread: the program asks to end, or main has returned.
// False when another request came first (a signal's end is then taken here).
bool requestEndOnProgram() {
    int expected = kRunning;
    if (gState.compare_exchange_strong(expected, kEndingOnProgram)) return true;
    if (expected == kBreakAsked) takeBreak();  // a signal came first: it ends the run
    if (expected == kPoweredOff) parkForever();
    return false;
}

void endAfterMain(int status, void*);

void beginEndOnProgram(int status) {
    keepProgramStatus(status);
    beginEnd();
    endConsole();
    sim::noteEndStep(kProgramStep);
}

// exit() runs this once main has returned (or the program called exit()),
// with its status, and never returns to destroy static objects.
void endAfterMain(int status, void*) {
    if (requestEndOnProgram()) beginEndOnProgram(status);  // no PlatEnding before (a program of the tests')
    keepProgramStatus(status);
    finishOnProgramThread();
}

// exit() runs its handlers in the reverse order of their registration, the
// destructors of static objects among them: the end is registered when the
// program asks to end as well, so that it runs before any static object
// made until then is gone (the machine still runs, and needs them).  The
// registration before main is for a program that never asks.
void runEndAtExit() { ::on_exit(endAfterMain, nullptr); }

}  // namespace

void prepareRunEnd() {
    gBreakTakenFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    runEndAtExit();
}

void endOnSignal(int sig) {
    int expected = kRunning;
    if (!gState.compare_exchange_strong(expected, kBreakAsked)) return;  // the end is under way: its status stands
    const auto asked = Clock::now();
    keepEndingSignal(sig);
    beginEnd();
    askForBreak(takeBreak);
    wakeRunMachine();  // a program idling in the PC's HLT

    (void)sim::waitReadable(gBreakTakenFd, {}, asked + kBreakBound);
    int stillAsked = kBreakAsked;
    if (!gState.compare_exchange_strong(stillAsked, kPoweredOff)) return;  // the program's thread ends the run
    // No break point in time: the port is never released, but nothing that
    // the program would still write reaches a line.
    sim::noteEndStep(kMachineStep);
    endConsoleInput();
    const bool kept = powerOffRunMachine();
    finishConsoleOutput();
    finish(kept);
}

bool endHasBegun() { return gState.load() != kRunning; }

int runStatus() noexcept {
    if (const int sig = gSignal.load()) return 128 + sig;
    if (gLoss.load()) return 1;
    return gProgramStatus.load();
}

}  // namespace plat

void PlatEnding(int16_t status) {
    if (!plat::requestEndOnProgram()) return;
    plat::runEndAtExit();
    plat::beginEndOnProgram(status);
}
