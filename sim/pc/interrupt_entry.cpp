#include "sim/pc/interrupt_entry.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "sim/pc/line_keeper.h"

namespace sim {

namespace {

constexpr int kIrqSignal = SIGUSR2;
constexpr size_t kLatencyCapacity = 1 << 20;

// The entry that the signal leads to: one machine runs at a time.
std::atomic<InterruptEntry*> g_entry{nullptr};

sigset_t irqSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, kIrqSignal);
    return set;
}

}  // namespace

void InterruptEntry::onSignal(int) {
    // Whatever the handler's path, the interrupted code finds errno as it
    // left it, as the CPU's interrupt leaves its registers.
    const int savedErrno = errno;
    if (InterruptEntry* entry = g_entry.load()) entry->enter();
    errno = savedErrno;
}

void InterruptEntry::installSignalHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = InterruptEntry::onSignal;
        sigemptyset(&sa.sa_mask);  // the signal itself stays blocked while its handler runs: no nesting
        sa.sa_flags = SA_RESTART;
        if (sigaction(kIrqSignal, &sa, nullptr) != 0) {
            std::perror("sigaction");
            std::abort();
        }
    });
}

InterruptEntry::InterruptEntry(Machine& machine, ProgramWake& programWake, LineKeeper& line)
    : machine_(machine), programWake_(programWake), line_(line) {}

InterruptEntry::~InterruptEntry() { stopTaking(); }

void InterruptEntry::keepLatencySamples() {
    latency_ = std::make_unique_for_overwrite<float[]>(kLatencyCapacity);
    machine_.timeRequests();
}

void InterruptEntry::start() {
    programTid_ = pid_t(syscall(SYS_gettid));
    processId_ = getpid();
    installSignalHandler();
    becomeProgramThread();  // started from here on
    g_entry.store(this);
}

void InterruptEntry::stopTaking() {
    InterruptEntry* self = this;
    g_entry.compare_exchange_strong(self, nullptr);
}

void InterruptEntry::request() {
    if (!started()) return;
    if (onProgramThread()) {
        // Inside the entry its own loop takes the next request.
        if (running_) return;
        // After a step of the program's own: the CPU takes the interrupt
        // before its next step, with no signal to itself.
        if (!inStep_ && !blocked_ && machine_.interruptsEnabled()) {
            deliverHere();
            return;
        }
    }
    // Recorded before the look at the halt: see ProgramWake::wakeIfHalted.
    if (pending_.exchange(true)) return;  // on its way already
    if (programWake_.wakeIfHalted()) return;
    raiseSignal();
}

// tgkill itself: the library's pthread_kill masks every signal around it,
// three more system calls for each interrupt.
void InterruptEntry::raiseSignal() { syscall(SYS_tgkill, processId_, programTid_, kIrqSignal); }

void InterruptEntry::enterDeferred() { raiseSignal(); }  // enters now, unless interrupts are off

void InterruptEntry::block() {
    if (!onProgramThread() || running_ || blocked_) return;
    blocked_ = true;
    sigset_t set = irqSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// STI with interrupts already on (every idle) costs no system call.
void InterruptEntry::unblock() {
    if (!onProgramThread() || running_ || !blocked_) return;
    blocked_ = false;
    sigset_t set = irqSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Signal context, with the signal blocked until we return: the handler never
// nests, and returning restores the interrupted mask.
void InterruptEntry::enter() {
    if (!onProgramThread()) {
        // Not the CPU: the program's thread takes it.
        if (started()) raiseSignal();
        return;
    }
    if (inStep_ || running_) {
        deferred_ = 1;
        return;
    }
    pending_.store(false);
    serve();
}

void InterruptEntry::deliverHere() {
    const bool outermost = beginStep();
    pending_.store(false);
    serve();
    endStep(outermost);
}

void InterruptEntry::serve() {
    running_ = 1;
    const bool lineWaits = machine_.serveRequests([this](int64_t raisedAtNs) {
        if (!latency_) return;
        size_t i = latencyCount_.fetch_add(1, std::memory_order_relaxed);
        if (i < kLatencyCapacity) latency_[i] = float(steadyClockNs() - raisedAtNs) / 1000.0f;
    });
    running_ = 0;
    programWake_.eventHere();
    // The line held a frame back for this entry: it may go on.
    if (lineWaits) line_.kick();
}

std::vector<double> InterruptEntry::takeLatencySamples() {
    if (!latency_) return {};
    size_t n = std::min(latencyCount_.exchange(0), kLatencyCapacity);
    std::vector<double> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(latency_[i]);
    return out;
}

}  // namespace sim
