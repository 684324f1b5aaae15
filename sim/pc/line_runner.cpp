#include "sim/pc/line_runner.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/start_thread.h"

namespace sim {

LineRunner::~LineRunner() { dropFarEnds(); }

void LineRunner::addLine(int com, Uart8250& uart, std::unique_ptr<LineEnd> open, FarEndFactory openOnFirstUse,
                         std::function<void()> wake) {
    wake_ = std::move(wake);
    LineExchange& line = exchanges_.at(com);
    line = LineExchange{};
    line.fitted = true;
    line.settings = uart.settings();
    line.settingsVersion = uart.settingsVersion();
    factories_[com] = std::move(openOnFirstUse);
    line.opensOnFirstUse = bool(factories_[com]);
    ends_[com] = std::move(open);
    if (!ends_[com]) return;
    connectFarEnd(com);
    line.modemLines = ends_[com]->modemLines();
    uart.presetModemLines(line.modemLines);
}

std::function<void()> LineRunner::wakeFor(int com) {
    return [this, com] {
        woken_[com].store(true);
        if (wake_) wake_();
    };
}

void LineRunner::connectFarEnd(int com) {
    LineExchange& line = exchanges_[com];
    line.endOpen = true;
    line.askEnd = true;
    ends_[com]->attach(wakeFor(com));
    ends_[com]->settingsChanged(line.settings);
    line.settingsDue = false;
}

void LineRunner::openFarEnd(int com) {
    LineExchange& line = exchanges_[com];
    // The factory is used up before it runs: if it gives null, opensOnFirstUse is already false
    // and the port stays without an end.
    FarEndFactory factory = std::move(factories_[com]);
    factories_[com] = nullptr;
    line.opensOnFirstUse = false;
    if (!factory) return;
    ends_[com] = factory();
    if (ends_[com]) connectFarEnd(com);
}

bool LineRunner::pump(int com, Nanos now) {
    LineExchange& line = exchanges_[com];
    const bool hadIncoming = line.incoming.has_value();
    const uint8_t modemLinesWere = line.modemLines;
    const Nanos farNextWas = line.farNext;
    line.pumped = true;
    // Before the end is asked: a wake that comes after this moment brings
    // another round, one that came before is answered by this one.
    if (woken_[com].load(std::memory_order_relaxed)) woken_[com].store(false);
    if (line.openDue) {
        line.openDue = false;
        openFarEnd(com);
    }
    LineEnd* end = ends_[com].get();
    if (!end) {
        line.sent.reset();  // a cable to nothing
        line.settingsDue = false;
        line.askEnd = false;
        return false;
    }
    if (line.settingsDue) {
        line.settingsDue = false;
        end->settingsChanged(line.settings);
    }
    if (line.sent) {
        end->fromUart(line.sent->byte, line.sent->at);
        line.sent.reset();
    }
    if (!line.incoming && line.uartWantsByte) {
        if (std::optional<uint8_t> byte = end->toUart(now)) {
            line.incoming = byte;
            line.incomingAt = now;
        }
    }
    line.modemLines = end->modemLines();
    line.farNext = line.incoming ? Nanos::max() : end->nextEvent(now);
    line.askEnd = false;
    return (line.incoming && !hadIncoming) || line.modemLines != modemLinesWere || line.farNext != farNextWas;
}

Nanos LineRunner::runDue(Nanos now, bool realTime, bool& raise) {
    Machine::LineStep step;
    bool stepped = false;
    for (;;) {
        bool forChips = false;
        for (int com = 0; com < 4; ++com) {
            LineExchange& line = exchanges_[com];
            // A port never used has no far end yet: nothing to carry.
            if (!line.fitted || (line.opensOnFirstUse && !line.openDue)) continue;
            const bool due = !realTime || line.askEnd || line.sent || line.settingsDue || line.openDue ||
                             line.farNext <= now || woken_[com].load(std::memory_order_relaxed);
            if (due) forChips |= pump(com, now);
        }
        // What the last step left for the far ends is carried, and they gave
        // the chips nothing new: another step would find what it found.
        if (stepped && !forChips && !step.again) return step.next;
        step = machine_.stepLines(now, exchanges_, realTime);
        stepped = true;
        raise = step.followup.raise;
        if (!step.moved) return step.next;
    }
}

bool LineRunner::closeFarEnds() {
    bool kept = true;
    for (auto& end : ends_)
        if (end && !end->close()) kept = false;
    return kept;
}

void LineRunner::dropFarEnds() {
    for (auto& end : ends_) end.reset();
}

void LineRunner::dropFarEndsWithin(Nanos bound) {
    struct Teardown {
        std::array<std::unique_ptr<LineEnd>, 4> ends;
        std::mutex mu;
        std::condition_variable done;
        bool finished = false;
    };
    auto teardown = std::make_shared<Teardown>();
    teardown->ends = std::move(ends_);
    std::thread thread;
    try {
        thread = startThread("far end teardown", [teardown] {
            for (auto& end : teardown->ends) end.reset();
            std::lock_guard lock(teardown->mu);
            teardown->finished = true;
            teardown->done.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread to spare, and a destructor here could wait on a stuck
        // device without a bound: the ends are left as they are (closed
        // already) until the process ends.
        for (auto& end : teardown->ends) (void)end.release();
        return;
    }
    std::unique_lock lock(teardown->mu);
    if (teardown->done.wait_for(lock, bound, [&] { return teardown->finished; })) {
        lock.unlock();
        thread.join();
    } else {
        thread.detach();  // it owns what it still tears down
    }
}

}  // namespace sim
