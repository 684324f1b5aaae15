#include "sim/pc/interrupt_entry.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "sim/pc/pc.h"

namespace sim {

namespace {

constexpr int kIrqSignal = SIGUSR2;
constexpr size_t kLatencyCapacity = 1 << 20;
// The longest HLT: the PC's timer tick would end it after 55 ms; a shorter
// bound keeps the program's time limits close to exact.
constexpr long kIdleBoundNs = 10'000'000;

int64_t steadyNs() {
    return std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

sigset_t irqSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, kIrqSignal);
    return set;
}

}  // namespace

void InterruptEntry::onSignal(int) {
    if (Pc* pc = Pc::active()) pc->entry_.enter();
}

namespace {

void installSignalHandler() {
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

}  // namespace

InterruptEntry::InterruptEntry(Pc& pc) : pc_(pc) {}
InterruptEntry::~InterruptEntry() = default;

void InterruptEntry::start() {
    latency_ = std::make_unique_for_overwrite<float[]>(kLatencyCapacity);
    program_ = pthread_self();
    programTid_ = pid_t(syscall(SYS_gettid));
    processId_ = getpid();
    installSignalHandler();
    started_.store(true, std::memory_order_release);
}

bool InterruptEntry::onProgramThread() const { return started() && pthread_equal(pthread_self(), program_); }

void InterruptEntry::request() {
    if (!started()) return;
    // Inside the handler the entry's own loop takes the next request.
    if (inHandler() && onProgramThread()) return;
    if (!pending_.exchange(true)) raiseSignal();
}

// tgkill itself: the library's pthread_kill masks every signal around it,
// three more system calls for each interrupt.
void InterruptEntry::raiseSignal() { syscall(SYS_tgkill, processId_, programTid_, kIrqSignal); }

bool InterruptEntry::beginAccess() {
    if (!onProgramThread() || inAccess_) return false;
    inAccess_ = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return true;
}

void InterruptEntry::endAccess(bool outermost) {
    if (!outermost) return;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    inAccess_ = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (deferred_) {
        deferred_ = 0;
        raiseSignal();  // enters now, unless interrupts are off
    }
}

void InterruptEntry::block() {
    if (!onProgramThread() || blocked_) return;
    blocked_ = true;
    sigset_t set = irqSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// STI with interrupts already on (every idle) costs no system call.
void InterruptEntry::unblock() {
    if (!onProgramThread() || !blocked_) return;
    blocked_ = false;
    sigset_t set = irqSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Signal context, with the signal blocked until we return: the handler never
// nests, and returning restores the interrupted mask.
void InterruptEntry::enter() {
    if (inAccess_) {
        deferred_ = 1;
        return;
    }
    int savedErrno = errno;
    pending_.store(false);
    // From here on the CPU is busy with the interrupt, also between the
    // acknowledge and the handler's first step: the line must not end a
    // frame that the handler has not had its chance to take.
    inHandler_.store(true, std::memory_order_release);
    for (;;) {
        int64_t raisedAt = 0;
        std::optional<Handler> handler = pc_.acknowledge(&raisedAt);
        if (!handler) break;
        size_t i = latencyCount_.fetch_add(1, std::memory_order_relaxed);
        if (i < kLatencyCapacity) latency_[i] = float(steadyNs() - raisedAt) / 1000.0f;
        pc_.if_.store(false);
        (*handler)();
        pc_.if_.store(true);
        entries_.fetch_add(1, std::memory_order_release);
    }
    inHandler_.store(false, std::memory_order_release);
    // A line clock that held a frame back for us may go on.
    if (pc_.clock_.awaitingCpu()) pc_.clock_.kick();
    errno = savedErrno;
}

void InterruptEntry::idle() {
    uint32_t seen = entries_.load(std::memory_order_acquire);
    if (seen != idleSeen_) {
        idleSeen_ = seen;
        return;
    }
    // The kernel compares the count with `seen` and sleeps in one step: an
    // entry that comes just before makes it return at once, one that comes
    // during the sleep interrupts it.
    timespec bound{0, kIdleBoundNs};
    syscall(SYS_futex, &entries_, FUTEX_WAIT_PRIVATE, seen, &bound, nullptr, 0);
    idleSeen_ = entries_.load(std::memory_order_acquire);
}

std::vector<double> InterruptEntry::takeLatencySamples() {
    size_t n = std::min(latencyCount_.exchange(0), kLatencyCapacity);
    std::vector<double> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(latency_[i]);
    return out;
}

}  // namespace sim
