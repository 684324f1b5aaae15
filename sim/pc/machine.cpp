#include "sim/pc/machine.h"

#include <algorithm>
#include <chrono>

#include "sim/pc/active_cpu.h"

namespace sim {

__thread uint64_t t_programId __attribute__((tls_model("initial-exec"))) = 0;

namespace {

std::atomic<uint64_t> g_lastProgramId{0};


// The BIOS's own handler of a hardware interrupt only ends the interrupt at
// the PIC.
void biosIrqHandler() {
    if (CpuPorts* cpu = activeCpu()) cpu->out(Pic8259::kCommandPort, Pic8259::kOcw2Eoi);
}

void iret() {}

}  // namespace

void CpuDiscipline::becomeProgramThread() {
    const uint64_t id = g_lastProgramId.fetch_add(1) + 1;
    programId_.store(id, std::memory_order_relaxed);
    t_programId = id;
    started_.store(true, std::memory_order_release);
}

Machine::Machine() : vectors_(biosIrqHandler, iret) {
    bus_.map(Pic8259::kCommandPort, Pic8259::kPortCount, &pic_);
}

Uart8250& Machine::fitUart(int com) {
    auto& slot = uarts_.at(com);
    if (slot) bus_.unmap(slot.get());
    slot = std::make_unique<Uart8250>(accessTime_, uartNews_);
    bus_.map(kComPorts[com].base, Uart8250::kPortCount, slot.get());
    fittedCount_ = 0;
    for (int c = 0; c < 4; ++c) {
        if (!uarts_[c]) continue;
        fittedIrq_[fittedCount_] = kComPorts[c].irq;
        fitted_[fittedCount_++] = uarts_[c].get();
    }
    // The PIC's inputs are worked out anew: a UART replaced may have left
    // its IRQ line high.
    uartNews_ = true;
    slot->forceIrqNews();
    return *slot;
}

void Machine::gatherNews(Followup& f) {
    uartNews_ = false;
    bool irqMoved = false;
    for (int i = 0; i < fittedCount_; ++i) {
        Uart8250& uart = *fitted_[i];
        if (!uart.hasNews()) continue;
        const Uart8250::LineNews news = uart.takeLineNews();
        irqMoved |= news.irq;
        f.lookNow |= news.lookNow;
        if (news.timing) f.lineDue = std::min(f.lineDue, std::max(uart.nextEvent(), accessTime_.get()));
    }
    if (!irqMoved) return;
    // Two UARTs share each IRQ line: it is high while either drives it.
    bool irq3 = false, irq4 = false;
    for (int i = 0; i < fittedCount_; ++i) {
        if (!fitted_[i]->irqLine()) continue;
        (fittedIrq_[i] == 3 ? irq3 : irq4) = true;
    }
    pic_.setLine(3, irq3);
    pic_.setLine(4, irq4);
}

Handler Machine::getVector(uint8_t vector) {
    LockedStep step(*this);
    return vectors_.get(vector);
}

void Machine::setVector(uint8_t vector, Handler handler) {
    LockedStep step(*this);
    vectors_.set(vector, handler);
}

// Inside the entry: no step to open.
void Machine::beginEntry() {
    ChipLockGuard guard(lock_);
    inEntry_ = true;
}

Machine::Acknowledged Machine::acknowledge() {
    ChipLockGuard guard(lock_);
    Acknowledged a;
    a.raisedAtNs = raisedAtNs_;
    if (std::optional<uint8_t> vector = pic_.acknowledge()) {
        ++requestsServed_;
        a.handler = vectors_.get(*vector);
        settle();  // the request went in service: INTR may fall
        return a;
    }
    inEntry_ = false;
    a.lineWaits = lineHolds_;
    return a;
}

Machine::LineStep Machine::stepLines(Nanos now, LineExchanges& x, bool realTime) {
    LineStep result;
    LockedStep step(*this);
    const bool behind = realTime && cpuBehind();
    if (!behind) {
        behindMark_.reset();
    } else if (!behindMark_ || requestsServed_ != servedAtBehindMark_) {
        behindMark_ = now;
        servedAtBehindMark_ = requestsServed_;
    }
    bool holding = false;
    accessTime_.set(now);
    for (int com = 0; com < 4; ++com) {
        Uart8250* uart = uarts_[com].get();
        LineExchange& line = x[com];
        if (!uart || !line.fitted) continue;
        // A port that the program has never written: its far end is not
        // made yet, and its UART has done nothing.
        if (line.opensOnFirstUse && !line.openDue && !uart->touched()) continue;
        // Nothing came from the far end since the last step, the program
        // changed nothing that the far end must hear of, and no frame is
        // due: the step has only to say when the line must look again.
        const bool farEndQuiet = !line.pumped && !line.sent && !line.settingsDue && !line.openDue;
        const Nanos due = uart->nextEvent();
        if (farEndQuiet && due > now && uart->settingsVersion() == line.settingsVersion &&
            (line.endOpen || !line.opensOnFirstUse || !uart->touched())) {
            result.next = std::min(result.next, due);
            if (!line.incoming && line.farNext > now) result.next = std::min(result.next, line.farNext);
            continue;
        }
        stepLine(*uart, line, now, behind, realTime, result, holding);
    }
    // Said in the same step as it is decided: the entry's end reads it under
    // this lock (see acknowledge()).
    lineHolds_ = holding;
    result.followup = settle();
    result.followup.lookNow = false;  // this is the line
    result.followup.lineDue = Nanos::max();
    return result;
}

void Machine::stepLine(Uart8250& uart, LineExchange& line, Nanos now, bool behind, bool realTime, LineStep& result,
                       bool& holding) {
    line.pumped = false;
    if (line.endOpen) uart.setModemLines(line.modemLines);
    if (line.incoming && uart.wantsByte()) {
        uart.offer(*line.incoming, line.incomingAt);
        line.incoming.reset();
        line.askEnd = true;
    }
    bool held = false;
    if (uart.nextEvent() <= now) {
        if (behind && now - *behindMark_ < kMaxCpuLag) {
            holding = held = true;
            result.next = std::min(result.next, *behindMark_ + kMaxCpuLag);
        } else if (uart.step(now, realTime)) {
            result.moved = true;
            line.askEnd = true;  // a frame ended or began: the receiver may be free for the next byte
            if (std::optional<Uart8250::SentFrame> sent = uart.takeSent()) line.sent = sent;
        }
    }
    const Nanos after = uart.nextEvent();
    if (after > now) result.next = std::min(result.next, after);
    else if (!held) result.again = true;
    if (!line.endOpen && line.opensOnFirstUse && uart.touched()) line.openDue = true;
    if (uart.settingsVersion() != line.settingsVersion || line.openDue) {
        line.settingsVersion = uart.settingsVersion();
        line.settings = uart.settings();
        line.settingsDue = line.endOpen;
    }
    line.uartWantsByte = uart.wantsByte();
    if (!line.incoming && line.farNext > now) result.next = std::min(result.next, line.farNext);
    result.moved |= line.sent.has_value() || line.settingsDue || line.openDue;
}

}  // namespace sim
