// The PC that this machine lacks: I/O bus, 8259A, the UARTs fitted, the
// vector table and the CPU's interrupt flag, with interrupt delivery.
//
// Real time: a clock thread runs the lines, and a deliverable request enters
// its handler on the program's own thread (the thread that called start())
// through a POSIX signal, between any two of its steps; CLI/STI block and
// unblock that signal, and each port access is atomic with respect to it.
// Stepped: no thread; the test moves the line with advance() and enters
// handlers with deliverInterrupts() where it chooses.
#ifndef ZADEVAZAD_SIM_PC_PC_H
#define ZADEVAZAD_SIM_PC_PC_H

#include <pthread.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sim/wire/line_end.h"
#include "sim/pc/io_bus.h"
#include "sim/pc/pic8259.h"
#include "sim/pc/uart8250.h"
#include "sim/pc/vector_table.h"

namespace sim {

struct ComPortAddress {
    uint16_t base;
    int irq;
};
inline constexpr std::array<ComPortAddress, 4> kComPorts{{{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}}};

class Pc {
public:
    enum class Mode { kStepped, kRealTime };

    explicit Pc(Mode mode);
    ~Pc();
    Pc(const Pc&) = delete;
    Pc& operator=(const Pc&) = delete;

    // Fits a UART at COM1..COM4 (index 0..3) with `farEnd` on its line.
    // Before start() only.
    Uart8250& fitUart(int com, std::unique_ptr<LineEnd> farEnd);

    // Makes this the PC that the platform door and the BIOS handlers reach,
    // and in real time starts the clock with the calling thread as the
    // program's.
    void start();

    // The CPU, as the platform door uses it.
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t value);
    void cli();
    void sti();
    bool interruptsEnabled() const { return if_.load(); }
    Handler getVector(uint8_t vector);
    void setVector(uint8_t vector, Handler handler);
    uint32_t millis();

    // Stepped mode.
    void advance(Nanos by);
    int deliverInterrupts();
    Nanos now() const { return now_; }
    // Runs on every millis() in stepped mode: lets a test act while the
    // program waits on the clock.
    void setClockHook(std::function<void()> hook) { clockHook_ = std::move(hook); }

    // Runs `f` with the devices locked (and, on the program's thread,
    // interrupts held back).
    template <class F>
    auto inspect(F&& f);

    IoBus& bus() { return bus_; }
    Pic8259& pic() { return pic_; }
    Uart8250* uart(int com) { return uarts_[com].get(); }

    // Real time: microseconds from the IRQ line's rise to the handler's
    // entry, one sample per delivered request (bounded; oldest kept).
    std::vector<double> takeLatencySamples();

    // Switches the machine off for a program that ends on a signal: takes
    // the device lock for good, so nothing runs on the PC any more, and
    // closes every far end.
    void powerOff();

    static Pc* active();

private:
    friend void deliverOnSignal(int);
    class AccessGuard;

    Nanos realNow() const;
    void syncClock();
    void afterChange();
    void updateIrqLines();
    void wake();
    void clockLoop();
    void serviceFromSignal();
    std::optional<Handler> acknowledge();

    const Mode mode_;
    std::mutex mu_;
    std::atomic<std::thread::id> owner_{};
    std::condition_variable cv_;
    bool kick_ = false;
    bool clockAwaitsCpu_ = false;
    bool stopping_ = false;
    std::thread clock_;

    IoBus bus_;
    Pic8259 pic_;
    std::array<std::unique_ptr<Uart8250>, 4> uarts_;
    VectorTable vectors_;
    std::atomic<bool> if_{true};

    std::chrono::steady_clock::time_point start_;
    Nanos now_{0};
    std::function<void()> clockHook_;

    pthread_t program_{};
    std::atomic<bool> signalPending_{false};
    std::atomic<bool> inHandler_{false};
    // Program thread only: a port access in progress, and an interrupt entry
    // that arrived during one and waits for its end.
    volatile sig_atomic_t inAccess_ = 0;
    volatile sig_atomic_t deferred_ = 0;
    bool servicing_ = false;
    bool intrWas_ = false;
    std::atomic<int64_t> raisedAtNs_{0};
    std::vector<float> latency_;
    std::atomic<size_t> latencyCount_{0};
};

// Holds the device lock, and on the program's thread in real time also the
// interrupt signal, so a port access or an inspection is one step for the
// handler.
class Pc::AccessGuard {
public:
    explicit AccessGuard(Pc& pc);
    ~AccessGuard();
    AccessGuard(const AccessGuard&) = delete;
    AccessGuard& operator=(const AccessGuard&) = delete;

private:
    Pc& pc_;
    bool onProgramThread_ = false;
};

template <class F>
auto Pc::inspect(F&& f) {
    AccessGuard guard(*this);
    return f(*this);
}

}  // namespace sim

#endif
