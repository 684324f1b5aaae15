#include "sim/pc/pc.h"

#include <sys/prctl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

// The CPU's interrupt entry on the program's thread.
constexpr int kIrqSignal = SIGUSR2;
constexpr size_t kLatencyCapacity = 1 << 20;
// How far the line may fall behind real time while it waits for the handler
// to serve what it raised.  The host pauses a thread for a few milliseconds
// now and then; on a real PC the line and the CPU never drift apart, so the
// line waits for the CPU (and catches up afterwards) rather than ending
// frames that no handler could have seen.  A CPU that does not serve at all
// (IRQ masked, interrupts off) only delays the line by this much.
constexpr Nanos kMaxLag = std::chrono::milliseconds(250);

std::atomic<Pc*> g_active{nullptr};

sigset_t irqSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, kIrqSignal);
    return set;
}

int64_t steadyNs() {
    return std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void biosIrqHandler() {
    if (Pc* pc = Pc::active()) pc->out(Pic8259::kCommandPort, Pic8259::kOcw2Eoi);
}

void iret() {}

}  // namespace

void deliverOnSignal(int) {
    Pc* pc = g_active.load();
    if (!pc) return;
    if (pc->inAccess_) {
        pc->deferred_ = 1;
        return;
    }
    int savedErrno = errno;
    pc->serviceFromSignal();
    errno = savedErrno;
}

namespace {
void installSignalHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = deliverOnSignal;
        sigemptyset(&sa.sa_mask);  // the signal itself stays blocked while its handler runs: no nesting
        sa.sa_flags = SA_RESTART;
        if (sigaction(kIrqSignal, &sa, nullptr) != 0) {
            std::perror("sigaction");
            std::abort();
        }
    });
}
}  // namespace

// On the program's thread the guard does not block the interrupt signal (two
// system calls per port access would slow the simulated CPU below what
// 115200 baud needs); an entry that arrives during the access is deferred to
// its end instead, which is the same "between two steps" for the program.
Pc::AccessGuard::AccessGuard(Pc& pc) : pc_(pc) {
    if (pc.mode_ == Mode::kRealTime && pthread_equal(pthread_self(), pc.program_) && !pc.inAccess_) {
        onProgramThread_ = true;
        pc.inAccess_ = 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    pc.mu_.lock();
    pc.owner_.store(std::this_thread::get_id());
}

Pc::AccessGuard::~AccessGuard() {
    pc_.owner_.store(std::thread::id{});
    pc_.mu_.unlock();
    if (!onProgramThread_) return;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pc_.inAccess_ = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (pc_.deferred_) {
        pc_.deferred_ = 0;
        pthread_kill(pc_.program_, kIrqSignal);  // enters now, unless interrupts are off
    }
}

Pc::Pc(Mode mode) : mode_(mode), vectors_(biosIrqHandler, iret), start_(std::chrono::steady_clock::now()) {
    bus_.map(Pic8259::kCommandPort, Pic8259::kPortCount, &pic_);
}

Pc::~Pc() {
    if (clock_.joinable()) {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        cv_.notify_one();
        clock_.join();
    }
    Pc* self = this;
    g_active.compare_exchange_strong(self, nullptr);
    for (auto& uart : uarts_)
        if (uart) bus_.unmap(uart.get());
}

Pc* Pc::active() { return g_active.load(); }

Uart8250& Pc::fitUart(int com, std::unique_ptr<LineEnd> farEnd) {
    farEnd->attach([this] { wake(); });
    auto& slot = uarts_.at(com);
    if (slot) bus_.unmap(slot.get());
    slot = std::make_unique<Uart8250>(std::move(farEnd));
    bus_.map(kComPorts[com].base, Uart8250::kPortCount, slot.get());
    return *slot;
}

void Pc::start() {
    g_active.store(this);
    if (mode_ != Mode::kRealTime) return;
    installSignalHandler();
    program_ = pthread_self();
    latency_.assign(kLatencyCapacity, 0.0f);
    start_ = std::chrono::steady_clock::now();
    clock_ = std::thread([this] { clockLoop(); });
}

Nanos Pc::realNow() const { return std::chrono::steady_clock::now() - start_; }

// Brings the line up to the moment of a port access.  Inside the handler
// the CPU acts at the line's own time: a line that is behind must not end
// frames between the handler's reading IIR and its writing THR.
void Pc::syncClock() {
    if (mode_ != Mode::kRealTime || inHandler_.load()) return;
    now_ = realNow();
    for (auto& uart : uarts_)
        if (uart) uart->advanceTo(now_, kMaxLag);
}

void Pc::updateIrqLines() {
    bool level[8] = {};
    for (int com = 0; com < 4; ++com)
        if (uarts_[com] && uarts_[com]->irqLine()) level[kComPorts[com].irq] = true;
    pic_.setLine(3, level[3]);
    pic_.setLine(4, level[4]);
}

// After any change of device state, with the lock held.
void Pc::afterChange() {
    updateIrqLines();
    bool rescheduled = false;
    for (auto& uart : uarts_)
        if (uart && uart->takeScheduleChanged()) rescheduled = true;
    if (mode_ != Mode::kRealTime) return;
    if ((rescheduled || clockAwaitsCpu_) && !pthread_equal(pthread_self(), clock_.native_handle())) {
        kick_ = true;
        cv_.notify_one();
    }
    bool intr = pic_.intr();
    if (intr && !intrWas_) raisedAtNs_.store(steadyNs());
    intrWas_ = intr;
    // The service loop on the program's thread acknowledges by itself.
    bool serviceLoopWillSee = servicing_ && pthread_equal(pthread_self(), program_);
    if (intr && !serviceLoopWillSee && !signalPending_.exchange(true)) pthread_kill(program_, kIrqSignal);
}

void Pc::wake() {
    if (owner_.load() == std::this_thread::get_id()) {
        // Called from inside a device step: the clock looks again when the
        // lock is released.
        kick_ = true;
        cv_.notify_one();
        return;
    }
    std::lock_guard lock(mu_);
    kick_ = true;
    cv_.notify_one();
}

void Pc::clockLoop() {
    // Frames end every 87 us at 115200 baud; the default 50 us of timer
    // slack would eat most of the handler's time to fetch a byte.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::unique_lock lock(mu_);
    while (!stopping_) {
        owner_.store(std::this_thread::get_id());
        now_ = realNow();
        Nanos next = Nanos::max();
        bool caughtUp = true;
        for (auto& uart : uarts_) {
            if (!uart) continue;
            caughtUp &= uart->advanceTo(now_, kMaxLag, inHandler_.load());
            next = std::min(next, uart->nextEvent());
        }
        afterChange();
        owner_.store(std::thread::id{});
        if (!caughtUp) {
            // Behind, with a cause pending: the program's next port access
            // (its handler at work) lets the line go on.
            clockAwaitsCpu_ = true;
            cv_.wait_for(lock, std::chrono::microseconds(200), [this] { return stopping_ || kick_; });
            clockAwaitsCpu_ = false;
            kick_ = false;
            continue;
        }
        if (kick_) {
            kick_ = false;
            continue;
        }
        // Nothing moving: sleep until something is written or arrives.
        if (next == Nanos::max()) cv_.wait(lock, [this] { return stopping_ || kick_; });
        else cv_.wait_until(lock, start_ + next, [this] { return stopping_ || kick_; });
        kick_ = false;
    }
}

uint8_t Pc::in(uint16_t port) {
    AccessGuard guard(*this);
    syncClock();
    uint8_t value = bus_.read(port);
    afterChange();
    return value;
}

void Pc::out(uint16_t port, uint8_t value) {
    AccessGuard guard(*this);
    syncClock();
    bus_.write(port, value);
    afterChange();
}

void Pc::cli() {
    if (mode_ == Mode::kRealTime && pthread_equal(pthread_self(), program_)) {
        sigset_t set = irqSignalSet();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }
    if_.store(false);
}

void Pc::sti() {
    if_.store(true);
    if (mode_ == Mode::kRealTime && pthread_equal(pthread_self(), program_)) {
        sigset_t set = irqSignalSet();
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

Handler Pc::getVector(uint8_t vector) {
    AccessGuard guard(*this);
    return vectors_.get(vector);
}

void Pc::setVector(uint8_t vector, Handler handler) {
    AccessGuard guard(*this);
    vectors_.set(vector, handler);
}

uint32_t Pc::millis() {
    if (mode_ == Mode::kRealTime)
        return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(realNow()).count());
    if (clockHook_) clockHook_();
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now_).count());
}

void Pc::advance(Nanos by) {
    AccessGuard guard(*this);
    now_ += by;
    for (auto& uart : uarts_)
        if (uart) uart->advanceTo(now_);
    afterChange();
}

std::optional<Handler> Pc::acknowledge() {
    AccessGuard guard(*this);
    std::optional<uint8_t> vector = pic_.acknowledge();
    if (!vector) return std::nullopt;
    return vectors_.get(*vector);
}

int Pc::deliverInterrupts() {
    int delivered = 0;
    while (if_.load()) {
        std::optional<Handler> handler = acknowledge();
        if (!handler) break;
        if_.store(false);
        (*handler)();
        if_.store(true);
        ++delivered;
    }
    return delivered;
}

// On the program's thread, with the signal blocked until we return: the
// handler never nests, and returning restores the interrupted mask.
void Pc::serviceFromSignal() {
    signalPending_.store(false);
    servicing_ = true;
    for (;;) {
        std::optional<Handler> handler = acknowledge();
        if (!handler) break;
        size_t i = latencyCount_.fetch_add(1);
        if (i < latency_.size()) latency_[i] = float(steadyNs() - raisedAtNs_.load()) / 1000.0f;
        if_.store(false);
        inHandler_.store(true);
        (*handler)();
        inHandler_.store(false);
        if_.store(true);
        // A line that fell behind catches up here, one served cause at a
        // time, without waiting for the clock thread.
        AccessGuard guard(*this);
        syncClock();
        afterChange();
    }
    servicing_ = false;
}

void Pc::powerOff() {
    mu_.lock();
    owner_.store(std::this_thread::get_id());
    for (auto& uart : uarts_)
        if (uart) uart->farEnd().close();
}

std::vector<double> Pc::takeLatencySamples() {
    size_t n = std::min(latencyCount_.exchange(0), latency_.size());
    return std::vector<double>(latency_.begin(), latency_.begin() + long(n));
}

}  // namespace sim
