// The PC that this machine lacks: I/O bus, 8259A, the UARTs fitted, the
// vector table and the CPU's interrupt flag.
//
// Who runs what, in real time:
//  - The program's thread (the one that called start()) runs the program and,
//    through the interrupt entry (interrupt_entry.h: a POSIX signal on that
//    thread), the handler of a vector.  Its port accesses change chip state
//    under the device lock and nothing else: no far end, no trace, no
//    allocation.  Where the line must move (a THR write, a new rate) an
//    access wakes the line clock with an async-signal-safe write.
//  - The line clock (line_clock.h, a thread of its own) runs the lines in
//    real time: frames ending, bytes to and from the far ends, opening a far
//    end on the port's first use.  It calls far ends only with the device
//    lock released, and never runs a line faster than its rate.
//  - The far ends' own I/O threads (sockets, devices) exchange bytes with the
//    line clock through their bounded queues.
// Stepped (tests): no threads; the test's thread is the line clock (every
// port access and advance() run it up to the machine's time) and enters
// handlers with deliverInterrupts() where it chooses.
#ifndef ZADEVAZAD_SIM_PC_PC_H
#define ZADEVAZAD_SIM_PC_PC_H

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "sim/pc/device_lock.h"
#include "sim/pc/interrupt_entry.h"
#include "sim/pc/io_bus.h"
#include "sim/pc/line_clock.h"
#include "sim/pc/pic8259.h"
#include "sim/pc/uart8250.h"
#include "sim/pc/vector_table.h"
#include "sim/wire/line_end.h"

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

    // Fits a UART at COM1..COM4 (index 0..3).  Before start() only.
    // With a far end that is open already:
    Uart8250& fitUart(int com, std::unique_ptr<LineEnd> farEnd);
    // With a far end that the line clock opens when the program first writes
    // one of the UART's registers; a port never used holds nothing.
    Uart8250& fitUart(int com, FarEndFactory openFarEnd);

    // Makes this the PC that the platform door and the BIOS handlers reach,
    // and in real time starts the line clock with the calling thread as the
    // program's.
    void start();

    // The CPU, as the platform door uses it.
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t value);
    void cli();
    void sti();
    bool interruptsEnabled() const { return if_.load(); }
    // True on the program's thread while the interrupt entry runs there.
    bool inInterruptEntry() const { return entry_.inHandler() && entry_.onProgramThread(); }
    // STI and HLT: returns after an interrupt entry, or after a short bound
    // (the PC's timer tick), whichever comes first.
    void idle();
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

    IoBus& bus() { return bus_; }
    Pic8259& pic() { return pic_; }
    Uart8250* uart(int com) { return uarts_[com].get(); }
    // Null until the far end is open.
    LineEnd* farEnd(int com) { return clock_.farEnd(com); }

    // Real time: microseconds from the IRQ line's rise to the handler's
    // entry, one sample per delivered request (bounded; oldest kept).
    std::vector<double> takeLatencySamples() { return entry_.takeLatencySamples(); }

    // The program's end, on the program's thread once it has released its
    // ports: stops the line clock, then closes every far end (see
    // LineEnd::close).  False when a far end lost what it had to keep.
    bool shutDown();
    // From any thread, for a program that does not come to its end in time:
    // takes the device lock for good, so nothing runs on the PC any more
    // (a divisor half written never reaches the line), stops the line clock
    // and closes every far end.
    bool powerOff();

    static Pc* active();

private:
    friend class LineClock;
    friend class InterruptEntry;
    class AccessGuard;

    // What a change of chip state asks for once the device lock is released.
    struct Followup {
        bool wakeClock = false;
        bool raise = false;
    };
    // With the device lock held, after any change of chip state.
    Followup settle();
    void follow(Followup f);
    // The interrupt acknowledge cycle: the handler of the highest request,
    // and when its IRQ line rose (steady clock, ns).
    std::optional<Handler> acknowledge(int64_t* raisedAtNs);
    // Whether a request waits that the CPU will take as soon as it runs.
    bool cpuBehind() const;
    Nanos realNow() const;
    void runSteppedClock();
    Uart8250& fit(int com);

    const Mode mode_;
    DeviceLock lock_;

    IoBus bus_;
    Pic8259 pic_;
    std::array<std::unique_ptr<Uart8250>, 4> uarts_;
    VectorTable vectors_;
    std::atomic<bool> if_{true};

    std::chrono::steady_clock::time_point start_;
    Nanos now_{0};         // stepped mode's time
    Nanos accessTime_{0};  // the time of the port access in progress
    bool intrWas_ = false;
    int64_t raisedAtNs_ = 0;
    std::function<void()> clockHook_;

    InterruptEntry entry_;
    LineClock clock_;
};

}  // namespace sim

#endif
