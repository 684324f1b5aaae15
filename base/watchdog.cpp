/*
 * Ends the process from a signal handler when a one-shot timer runs out. prepareWatchdog must come
 * first: it fills the plain globals that the handler and armWatchdog later read without a lock.
 * What may change while threads run (the armed flag, the deadline, the current step) is atomic. If
 * no timer could be made, arming does nothing and the deadline stays at its maximum.
 */
#include "base/watchdog.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/non_blocking_sink.h"
#include "base/notice_sink.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSignal = SIGALRM;

timer_t gTimer{};
bool gTimerMade = false;
WatchdogDuty gDuty;  // written before any thread, read by the handler
std::atomic<bool> gArmed{false};
std::atomic<Clock::rep> gDeadline{Clock::time_point::max().time_since_epoch().count()};
const NonBlockingSink* gStandardError = nullptr;  // made before any thread, never destroyed
std::atomic<const char*> gStep{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "read in a signal handler");

// Appends `text` to `line` (NUL-terminated) within `size`: no library call
// that a signal handler must not make.
size_t append(char* line, size_t at, size_t size, const char* text) {
    while (text && *text && at + 1 < size) line[at++] = *text++;
    // The loop stops one short of size, so this byte fits: for a line of 256, at is 255 at most.
    line[at] = '\0';
    return at;
}

void onWatchdog(int, siginfo_t* info, void*) {
    // A POSIX timer's expiry carries SI_TIMER; a SIGALRM from kill() has another code and is
    // dropped here.
    if (info->si_code != SI_TIMER) return;
    if (gDuty.repair) gDuty.repair();
    char line[256];
    size_t at = append(line, 0, sizeof line, gDuty.program);
    at = append(line, at, sizeof line, ": the end did not finish within a second");
    if (const char* step = gStep.load()) {
        at = append(line, at, sizeof line, ": ");
        at = append(line, at, sizeof line, step);
    }
    at = append(line, at, sizeof line, "\n");
    if (gStandardError) (void)gStandardError->writeSome(line, at);
    ::_exit(gDuty.status ? gDuty.status() : 1);
}

sigset_t watchdogSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, kSignal);
    return set;
}

}  // namespace

void prepareWatchdog(const WatchdogDuty& duty) {
    gDuty = duty;
    if (!gDuty.program) gDuty.program = "";
    // Made now because the handler must not allocate.
    gStandardError = new NonBlockingSink(STDERR_FILENO);
    struct sigaction action{};
    action.sa_sigaction = onWatchdog;
    // A SIGALRM from outside returns: what it interrupted goes on.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigfillset(&action.sa_mask);  // nothing else runs on this thread meanwhile
    sigaction(kSignal, &action, nullptr);
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = kSignal;
    gTimerMade = ::timer_create(CLOCK_MONOTONIC, &event, &gTimer) == 0;
    if (!gTimerMade) notice("%s: the watchdog's timer: %s\n", gDuty.program, std::strerror(errno));
    // Unblocked last: the handler is in place by now, and a SIGALRM let through without one would
    // by default kill the process.
    const sigset_t set = watchdogSignal();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void armWatchdog() noexcept {
    // The exchange lets one caller through, however many threads ask at once; a later one must not
    // push the deadline back.
    if (!gTimerMade || gArmed.exchange(true)) return;
    gDeadline.store((Clock::now() + kWatchdogBound).time_since_epoch().count());
    itimerspec when{};
    const auto bound = std::chrono::duration_cast<std::chrono::nanoseconds>(kWatchdogBound).count();
    // 900 ms is 900'000'000 ns: tv_sec 0, tv_nsec 900'000'000. it_interval stays zero, so the
    // timer fires once.
    when.it_value.tv_sec = static_cast<time_t>(bound / 1000000000);
    when.it_value.tv_nsec = static_cast<long>(bound % 1000000000);
    ::timer_settime(gTimer, 0, &when, nullptr);
}

Clock::time_point watchdogDeadline() noexcept { return Clock::time_point(Clock::duration(gDeadline.load())); }

void acceptWatchdogSignal() noexcept {
    const sigset_t set = watchdogSignal();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void noteEndStep(const char* undoneIfCutHere) noexcept { gStep.store(undoneIfCutHere); }

}  // namespace sim
