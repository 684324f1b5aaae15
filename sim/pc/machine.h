// The PC's chips (I/O bus, 8259A, the UARTs fitted, the vector table) and
// the CPU's side of the interrupt protocol, behind the one chip lock.
//
// Everything here is the same whether the machine runs stepped (tests) or in
// real time: a port access, the interrupt acknowledge cycle, and one step of
// the lines, each of them a single step under the lock.  Who calls them, on
// which thread, is the business of SteppedPc and RealTimePc (see pc.h).
//
// The door's rule, in one place: the interrupt entry runs on the program's
// own thread and takes the chip lock, so were that thread inside a step that
// holds the lock, the entry would wait for itself forever.  Every method
// here that takes the lock for the CPU or the line therefore does it inside
// a Step, which first opens the CPU's discipline (CpuDiscipline): an entry
// that arrives during the step waits for its end.  Beside those steps the
// lock is taken only in the entry's own two steps (beginEntry, acknowledge),
// which run inside the entry and so need no step, and by freeze(), which
// takes it for good from another thread.  A door call that bypassed the
// rule would have to take lock_ by hand in this file.  The accessors named
// ForTests reach the chips without the lock: for a machine that the test
// steps on its own thread, never for one that runs.
//
// The protocol between the CPU and the line, in one place: the line may hold
// a due frame back while the CPU is behind (inside its interrupt entry, or
// with an enabled request that it has not taken yet), so that a host that
// pauses a thread never turns into an overrun no handler could prevent.  The
// line decides to hold and says that it holds in one step under the lock;
// the entry ends and reads that in one step under the lock.  So either the
// line saw the entry over and did not hold, or the entry's end sees the hold
// and wakes the line: no hold outlives the handler's end.
#ifndef ZADEVAZAD_SIM_PC_MACHINE_H
#define ZADEVAZAD_SIM_PC_MACHINE_H

#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "sim/pc/access_time.h"
#include "sim/pc/chip_lock.h"
#include "sim/pc/io_bus.h"
#include "sim/pc/line_exchange.h"
#include "sim/pc/pic8259.h"
#include "sim/pc/uart8250.h"
#include "sim/pc/vector_table.h"

namespace sim {

struct ComPortAddress {
    uint16_t base;
    int irq;
};
inline constexpr std::array<ComPortAddress, 4> kComPorts{{{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}}};

// The steady clock in nanoseconds: when INTR rose and when its handler
// began, for the latency samples.
inline int64_t steadyClockNs() {
    return std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Which started CPU's program runs on this thread (see CpuDiscipline):
// initial-exec, read in signal context and in every step as one load.
extern __thread uint64_t t_programId __attribute__((tls_model("initial-exec")));

// What keeps an interrupt entry out of a step of the program's thread (see
// above): the entry that arrives during a step is deferred to its end,
// where enterDeferred() takes it.  On any other thread both calls do
// nothing: the entry waits there only for another thread's short step.
// Inline, since every port access is such a step.
class CpuDiscipline {
public:
    // True when this step is the outermost one on the program's thread.
    bool beginStep() {
        if (!onProgramThread() || inStep_) return false;
        inStep_ = 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return true;
    }
    void endStep(bool outermost) {
        if (!outermost) return;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        inStep_ = 0;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (deferred_) {
            deferred_ = 0;
            enterDeferred();
        }
    }

    bool started() const { return started_.load(std::memory_order_acquire); }
    bool onProgramThread() const {
        return started() && t_programId == programId_.load(std::memory_order_relaxed);
    }

protected:
    ~CpuDiscipline() = default;
    // The calling thread becomes the program's: each call takes a new
    // number, so a thread that was the program of a CPU gone since is never
    // taken for the program of the next.
    void becomeProgramThread();
    // At the end of the outermost step, for an entry that came during it.
    virtual void enterDeferred() = 0;

    // The program's thread, and its signal context.
    volatile sig_atomic_t inStep_ = 0;
    volatile sig_atomic_t deferred_ = 0;

private:
    std::atomic<uint64_t> programId_{0};  // set once, before started_
    std::atomic<bool> started_{false};
};

// What a change of chip state asks of the caller once the lock is released.
struct Followup {
    bool lookNow = false;         // the line must look at once (new settings, a port's first use)
    Nanos lineDue = Nanos::max();  // a frame now ends then: the line must look by that time
    bool raise = false;           // INTR is high: the CPU is to enter
};

class Machine {
public:
    Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Before the machine runs.
    Uart8250& fitUart(int com);
    // Before the machine runs: the discipline of the CPU that interrupts
    // enter on a thread (none for a machine that the test steps).
    void setDiscipline(CpuDiscipline* discipline) { discipline_ = discipline; }
    // Before the machine runs: INTR's rises are timed (the steady clock),
    // for whoever measures the interrupts' latency; otherwise
    // Acknowledged::raisedAtNs stays 0 and no clock is read for it.
    void timeRequests() { timesRequests_ = true; }

    // One step of the program's thread under the discipline, for work that
    // must be one step as a whole (the line's rounds run on the program's
    // thread, far ends included).  Steps nest.
    class Step {
    public:
        explicit Step(const Machine& machine)
            : discipline_(machine.discipline_), outermost_(discipline_ && discipline_->beginStep()) {}
        ~Step() {
            if (discipline_) discipline_->endStep(outermost_);
        }
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;

    private:
        CpuDiscipline* discipline_;
        bool outermost_;
    };

    // ---- the CPU ----
    // A port access at `at`: a time (Nanos), or in real time the clock's
    // origin (AccessTime::Clock::time_point), read only if a chip needs the
    // moment (see access_time.h).
    template <class Moment>
    uint8_t in(uint16_t port, const Moment& at, Followup& f) {
        LockedStep step(*this);
        accessTime_.set(at);
        const uint8_t value = bus_.read(port);
        f = settle();
        return value;
    }
    template <class Moment>
    void out(uint16_t port, uint8_t value, const Moment& at, Followup& f) {
        LockedStep step(*this);
        accessTime_.set(at);
        bus_.write(port, value);
        f = settle();
    }
    Handler getVector(uint8_t vector);
    void setVector(uint8_t vector, Handler handler);
    // The interrupt flag.  Only the program's thread changes it (CLI, STI,
    // and the entry around a handler); the line reads it to decide whether
    // an enabled request means a CPU behind.
    bool interruptsEnabled() const { return if_.load(); }
    void setInterruptsEnabled(bool on) { if_.store(on); }

    // The interrupt entry: from its start the CPU counts as busy with the
    // interrupt, also between the acknowledge and the handler's first step.
    void beginEntry();
    // The interrupt acknowledge cycle of a CPU inside its entry: the handler
    // of the highest request; when none is left, the entry ends in the same
    // step, and lineWaits says whether the line holds a frame back for the
    // CPU and must be woken.
    struct Acknowledged {
        std::optional<Handler> handler;
        int64_t raisedAtNs = 0;  // when INTR rose (steady clock), with timeRequests()
        bool lineWaits = false;
    };
    Acknowledged acknowledge();
    // The whole entry: every request's handler in turn, with interrupts off
    // while it runs, `beforeHandler(raisedAtNs)` before each; gives whether
    // the line held a frame back for it and must be woken.  Allocates
    // nothing: it runs in signal context.
    template <class BeforeHandler>
    bool serveRequests(BeforeHandler&& beforeHandler) {
        beginEntry();
        for (;;) {
            const Acknowledged a = acknowledge();
            if (!a.handler) return a.lineWaits;
            beforeHandler(a.raisedAtNs);
            setInterruptsEnabled(false);
            (*a.handler)();
            setInterruptsEnabled(true);
        }
    }

    // ---- the line ----
    // How long a due frame may wait for a CPU that has not yet served the
    // interrupt before it: the host pauses a thread now and then, which a
    // real PC never does (a few milliseconds as a rule; a loaded host with
    // the sanitizers, beside busy processes, was seen to pause the program's
    // thread for over a quarter of a second).  A request that is never
    // served (a handler that hangs) only delays the line by this much.  It
    // counts from the moment the line first found the CPU behind, and again
    // from each request the CPU has served since: a line that was paused
    // itself does not charge its own pause to the CPU, and a CPU that keeps
    // serving is waited for as long as it does.
    static constexpr Nanos kMaxCpuLag = std::chrono::seconds(1);

    struct LineStep {
        bool moved = false;           // the pump has something to carry
        bool again = false;           // a UART has another event due at once
        Nanos next = Nanos::max();    // when the line must look again
        Followup followup;
    };
    // Ends the frames due by `now` (one per UART) and starts what follows,
    // taking from and leaving in `x` what the far ends exchange with the
    // UARTs.  In real time (`realTime`) a frame waits for a CPU that is
    // behind, and lateness is forgiven as the UART says; stepped, the line
    // is exact.
    LineStep stepLines(Nanos now, LineExchanges& x, bool realTime);

    // Freezes the chips for good: every later access waits forever.  For a
    // program that is ended from outside while it may be anywhere; never on
    // the program's own thread.
    void freeze() { lock_.lock(); }

    IoBus& busForTests() { return bus_; }
    Pic8259& picForTests() { return pic_; }
    Uart8250* uartForTests(int com) { return uarts_[com].get(); }

private:
    // With the lock held, after any change of chip state: the PIC's inputs
    // follow the UARTs' IRQ outputs, and what the line must hear of is
    // gathered.  Only the UARTs with news are looked at (see
    // Uart8250::takeLineNews), so a step that changed nothing costs little.
    Followup settle() {
        Followup f;
        if (uartNews_) gatherNews(f);
        const bool intr = pic_.intr();
        if (intr && !intrWas_ && timesRequests_) raisedAtNs_ = steadyClockNs();
        intrWas_ = intr;
        f.raise = intr;
        return f;
    }
    void gatherNews(Followup& f);
    // One UART's part of a step of the line.
    void stepLine(Uart8250& uart, LineExchange& line, Nanos now, bool behind, bool realTime, LineStep& result,
                  bool& holding);
    bool cpuBehind() const { return inEntry_ || (pic_.intr() && if_.load()); }

    // A step under the discipline, holding the lock.  Its members are
    // destroyed in reverse: the lock goes before the step ends, so a
    // deferred entry finds it free.
    struct LockedStep {
        explicit LockedStep(Machine& m) : step(m), lock(m.lock_) {}
        Step step;
        ChipLockGuard lock;
    };

    CpuDiscipline* discipline_ = nullptr;
    ChipLock lock_;
    IoBus bus_;
    Pic8259 pic_;
    std::array<std::unique_ptr<Uart8250>, 4> uarts_;
    // The UARTs fitted, for the look at their news.
    std::array<Uart8250*, 4> fitted_{};
    std::array<int, 4> fittedIrq_{};
    int fittedCount_ = 0;
    bool timesRequests_ = false;
    VectorTable vectors_;
    std::atomic<bool> if_{true};

    // Under the lock.
    AccessTime accessTime_;  // the time of the step in progress, for the UARTs
    bool inEntry_ = false;
    bool lineHolds_ = false;
    uint32_t requestsServed_ = 0;
    uint32_t servedAtBehindMark_ = 0;
    // Since when the line has found the CPU behind with no request served.
    std::optional<Nanos> behindMark_;
    bool intrWas_ = false;
    int64_t raisedAtNs_ = 0;
    // Some UART has news (see Uart8250::takeLineNews).
    bool uartNews_ = false;
};

}  // namespace sim

#endif
