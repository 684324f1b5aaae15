#include "sim/pc/pc.h"

namespace sim {

namespace {

std::atomic<Pc*> g_active{nullptr};

int64_t steadyNs() {
    return std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void biosIrqHandler() {
    if (Pc* pc = Pc::active()) pc->out(Pic8259::kCommandPort, Pic8259::kOcw2Eoi);
}

void iret() {}

}  // namespace

// Holds the device lock; on the program's thread in real time an interrupt
// entry that arrives meanwhile waits for the end of the access.  What the
// access changed is followed up (the clock woken, the CPU interrupted) once
// the lock is released.
class Pc::AccessGuard {
public:
    explicit AccessGuard(Pc& pc) : pc_(pc) {
        outermost_ = pc.mode_ == Mode::kRealTime && pc.entry_.beginAccess();
        pc.lock_.lock();
        pc.accessTime_ = pc.mode_ == Mode::kRealTime ? pc.realNow() : pc.now_;
    }
    ~AccessGuard() {
        Followup f = pc_.settle();
        pc_.lock_.unlock();
        pc_.entry_.endAccess(outermost_);
        pc_.follow(f);
    }
    AccessGuard(const AccessGuard&) = delete;
    AccessGuard& operator=(const AccessGuard&) = delete;

private:
    Pc& pc_;
    bool outermost_ = false;
};

Pc::Pc(Mode mode)
    : mode_(mode), vectors_(biosIrqHandler, iret), start_(std::chrono::steady_clock::now()), entry_(*this),
      clock_(*this) {
    bus_.map(Pic8259::kCommandPort, Pic8259::kPortCount, &pic_);
}

Pc::~Pc() {
    clock_.stop();
    Pc* self = this;
    g_active.compare_exchange_strong(self, nullptr);
}

Pc* Pc::active() { return g_active.load(); }

Uart8250& Pc::fit(int com) {
    auto& slot = uarts_.at(com);
    if (slot) bus_.unmap(slot.get());
    slot = std::make_unique<Uart8250>(accessTime_);
    bus_.map(kComPorts[com].base, Uart8250::kPortCount, slot.get());
    return *slot;
}

Uart8250& Pc::fitUart(int com, std::unique_ptr<LineEnd> farEnd) {
    Uart8250& uart = fit(com);
    clock_.addLine(com, uart, std::move(farEnd), nullptr);
    return uart;
}

Uart8250& Pc::fitUart(int com, FarEndFactory openFarEnd) {
    Uart8250& uart = fit(com);
    clock_.addLine(com, uart, nullptr, std::move(openFarEnd));
    return uart;
}

void Pc::start() {
    g_active.store(this);
    if (mode_ != Mode::kRealTime) return;
    start_ = std::chrono::steady_clock::now();
    entry_.start();
    clock_.start();
}

Nanos Pc::realNow() const { return std::chrono::steady_clock::now() - start_; }

Pc::Followup Pc::settle() {
    bool level[8] = {};
    for (int com = 0; com < 4; ++com)
        if (uarts_[com] && uarts_[com]->irqLine()) level[kComPorts[com].irq] = true;
    pic_.setLine(3, level[3]);
    pic_.setLine(4, level[4]);

    Followup f;
    for (auto& uart : uarts_)
        if (uart && uart->takeScheduleChanged()) f.wakeClock = true;
    bool intr = pic_.intr();
    if (intr && !intrWas_) raisedAtNs_ = steadyNs();
    intrWas_ = intr;
    f.raise = intr;
    return f;
}

void Pc::follow(Followup f) {
    if (mode_ != Mode::kRealTime) return;
    if (f.wakeClock) clock_.kick();
    if (f.raise) entry_.request();
}

bool Pc::cpuBehind() const { return entry_.inHandler() || (pic_.intr() && if_.load()); }

void Pc::runSteppedClock() {
    if (mode_ == Mode::kStepped) clock_.runSteppedTo(now_);
}

uint8_t Pc::in(uint16_t port) {
    runSteppedClock();
    uint8_t value;
    {
        AccessGuard guard(*this);
        value = bus_.read(port);
    }
    runSteppedClock();
    return value;
}

void Pc::out(uint16_t port, uint8_t value) {
    runSteppedClock();
    {
        AccessGuard guard(*this);
        bus_.write(port, value);
    }
    runSteppedClock();
}

void Pc::cli() {
    if (mode_ == Mode::kRealTime) entry_.block();
    if_.store(false);
}

void Pc::sti() {
    if_.store(true);
    if (mode_ == Mode::kRealTime) entry_.unblock();
}

void Pc::idle() {
    sti();
    if (mode_ == Mode::kRealTime && entry_.onProgramThread()) entry_.idle();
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

void Pc::advance(Nanos by) { clock_.runSteppedTo(now_ + by); }

std::optional<Handler> Pc::acknowledge(int64_t* raisedAtNs) {
    lock_.lock();
    std::optional<uint8_t> vector = pic_.acknowledge();
    if (raisedAtNs) *raisedAtNs = raisedAtNs_;
    std::optional<Handler> handler;
    if (vector) handler = vectors_.get(*vector);
    Followup f = settle();
    lock_.unlock();
    f.raise = false;  // the caller's own loop takes what is still pending
    follow(f);
    return handler;
}

int Pc::deliverInterrupts() {
    int delivered = 0;
    while (if_.load()) {
        std::optional<Handler> handler = acknowledge(nullptr);
        if (!handler) break;
        if_.store(false);
        (*handler)();
        if_.store(true);
        ++delivered;
    }
    return delivered;
}

bool Pc::shutDown() {
    clock_.stop();
    return clock_.closeFarEnds();
}

bool Pc::powerOff() {
    clock_.stop();
    lock_.lock();
    return clock_.closeFarEnds();
}

}  // namespace sim
