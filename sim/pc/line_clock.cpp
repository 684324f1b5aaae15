#include "sim/pc/line_clock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "sim/pc/pc.h"
#include "sim/threads/start_thread.h"

namespace sim {

namespace {

// How long a due frame may wait for a CPU that has not yet served the
// interrupt before it: the host pauses a thread for a few milliseconds now
// and then, which a real PC never does, and a frame ended meanwhile would be
// an overrun that no handler could have prevented.  A request that is never
// served (a handler that hangs) only delays the line by this much.
constexpr Nanos kMaxCpuLag = std::chrono::milliseconds(250);

}  // namespace

LineClock::LineClock(Pc& pc) : pc_(pc) {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        std::perror("eventfd");
        std::abort();
    }
}

LineClock::~LineClock() {
    stop();
    close(wakeFd_);
}

void LineClock::addLine(int com, Uart8250& uart, std::unique_ptr<LineEnd> open, FarEndFactory openOnFirstUse) {
    Line& line = lines_.at(com);
    line = Line{};
    line.uart = &uart;
    line.factory = std::move(openOnFirstUse);
    if (!open) return;
    line.end = std::move(open);
    line.end->attach([this] { kick(); });
    line.settings = uart.settings();
    line.settingsVersion = uart.settingsVersion();
    line.end->settingsChanged(line.settings);
    line.modemLines = line.end->modemLines();
    uart.presetModemLines(line.modemLines);
}

void LineClock::start() { thread_ = startThread("line clock", [this] { run(); }); }

void LineClock::stop() {
    if (!thread_.joinable()) return;
    stopping_.store(true);
    kick();
    thread_.join();
    // What the line had done by now still reaches the far ends, and a port
    // that the program wrote just before it ended gets its far end all the
    // same (a picture of a screen that nothing reached yet is still a
    // picture).
    runDue(pc_.realNow(), false);
}

void LineClock::kick() {
    if (kicked_.exchange(true)) return;
    if (sleeping_.load()) {
        uint64_t one = 1;
        (void)!write(wakeFd_, &one, sizeof one);
    }
}

bool LineClock::closeFarEnds() {
    bool kept = true;
    for (Line& line : lines_)
        if (line.end && !line.end->close()) kept = false;
    return kept;
}

void LineClock::openFarEnd(Line& line) {
    FarEndFactory factory = std::move(line.factory);
    line.factory = nullptr;
    if (!factory) return;
    line.end = factory();
    if (!line.end) return;
    line.end->attach([this] { kick(); });
    line.end->settingsChanged(line.settings);
    line.settingsDue = false;
}

void LineClock::talkToFarEnd(Line& line, Nanos now) {
    if (line.openDue) {
        line.openDue = false;
        openFarEnd(line);
    }
    if (!line.end) {
        line.sent.reset();  // a cable to nothing
        line.settingsDue = false;
        return;
    }
    if (line.settingsDue) {
        line.settingsDue = false;
        line.end->settingsChanged(line.settings);
    }
    if (line.sent) {
        line.end->fromUart(line.sent->byte, line.sent->at);
        line.sent.reset();
    }
    if (!line.incoming && line.uartWantsByte) {
        if (std::optional<uint8_t> byte = line.end->toUart(now)) {
            line.incoming = byte;
            line.incomingAt = now;
        }
    }
    line.modemLines = line.end->modemLines();
    line.farNext = line.incoming ? Nanos::max() : line.end->nextEvent(now);
}

bool LineClock::cycle(Nanos now, bool realTime, Nanos& next) {
    for (Line& line : lines_)
        if (line.uart) talkToFarEnd(line, now);

    bool moved = false;
    bool waiting = false;
    next = Nanos::max();
    Pc::Followup followup;
    pc_.lock_.lock();
    const bool cpuBehind = realTime && pc_.cpuBehind();
    for (Line& line : lines_) {
        if (!line.uart) continue;
        Uart8250& uart = *line.uart;
        if (line.end) uart.setModemLines(line.modemLines);
        if (line.incoming && uart.wantsByte()) {
            uart.offer(*line.incoming, line.incomingAt);
            line.incoming.reset();
        }
        Nanos due = uart.nextEvent();
        if (due <= now) {
            if (cpuBehind && now - due < kMaxCpuLag) {
                waiting = true;
                next = std::min(next, due + kMaxCpuLag);
            } else if (uart.step(now, realTime ? uart.frameTime() : Nanos::max())) {
                moved = true;
                if (std::optional<Uart8250::SentFrame> sent = uart.takeSent()) line.sent = sent;
            }
        }
        Nanos after = uart.nextEvent();
        if (after > now) next = std::min(next, after);
        if (!line.end && line.factory && uart.touched()) line.openDue = true;
        if (uart.settingsVersion() != line.settingsVersion || line.openDue) {
            line.settingsVersion = uart.settingsVersion();
            line.settings = uart.settings();
            line.settingsDue = line.end != nullptr;
        }
        line.uartWantsByte = uart.wantsByte();
        if (!line.incoming && line.farNext > now) next = std::min(next, line.farNext);
        moved |= line.sent.has_value() || line.settingsDue || line.openDue;
    }
    awaitingCpu_.store(waiting, std::memory_order_release);
    followup = pc_.settle();
    pc_.lock_.unlock();
    followup.wakeClock = false;  // this is the clock
    pc_.follow(followup);
    return moved;
}

Nanos LineClock::runDue(Nanos now, bool realTime) {
    Nanos next = Nanos::max();
    while (cycle(now, realTime, next)) {
    }
    return next;
}

void LineClock::runSteppedTo(Nanos to) {
    for (;;) {
        Nanos next = runDue(pc_.now_, false);
        if (next > to) break;
        pc_.now_ = next;
    }
    pc_.now_ = to;
    runDue(to, false);
}

void LineClock::sleepUntil(Nanos when) {
    sleeping_.store(true);
    if (!kicked_.load() && !stopping_.load()) {
        pollfd wake{wakeFd_, POLLIN, 0};
        int ready = 0;
        if (when == Nanos::max()) {
            ready = ppoll(&wake, 1, nullptr, nullptr);
        } else {
            Nanos left = when - pc_.realNow();
            if (left > Nanos(0)) {
                timespec ts{time_t(left.count() / 1'000'000'000), long(left.count() % 1'000'000'000)};
                ready = ppoll(&wake, 1, &ts, nullptr);
            }
        }
        if (ready > 0) {
            uint64_t count;
            (void)!read(wakeFd_, &count, sizeof count);
        }
    }
    sleeping_.store(false);
}

void LineClock::run() {
    // Frames end every 87 us at 115200 baud; the default 50 us of timer
    // slack would eat most of the handler's time to fetch a byte.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    while (!stopping_.load()) {
        kicked_.store(false);
        sleepUntil(runDue(pc_.realNow(), true));
    }
}

}  // namespace sim
