// The line clock: runs the serial lines of the PC and carries their bytes
// to and from the far ends.
//
// Each cycle has two halves.  With the device lock released it talks to the
// far ends: it hands over the frame the UART finished, passes on new
// settings, opens a far end on the port's first use, and fetches the far
// end's next byte and modem lines.  With the lock held it ends the frames
// that are due, one per UART, and starts what follows.
//
// In real time the clock never makes up for lost time: a frame that ends a
// frame time or more late (the host paused the clock, or the line waited for
// a CPU that was late to serve its last interrupt) lets the next one start
// from that moment, so two interrupts never come back to back and the
// program always gets its turn between them, as on the PC.
#ifndef ZADEVAZAD_SIM_PC_LINE_CLOCK_H
#define ZADEVAZAD_SIM_PC_LINE_CLOCK_H

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "sim/pc/uart8250.h"
#include "sim/wire/line_end.h"

namespace sim {

class Pc;

using FarEndFactory = std::function<std::unique_ptr<LineEnd>()>;

class LineClock {
public:
    explicit LineClock(Pc& pc);
    ~LineClock();
    LineClock(const LineClock&) = delete;
    LineClock& operator=(const LineClock&) = delete;

    // Before start().  Exactly one of `open` and `openOnFirstUse` is given.
    void addLine(int com, Uart8250& uart, std::unique_ptr<LineEnd> open, FarEndFactory openOnFirstUse);

    // Real time: the clock's thread.
    void start();
    // Stops the thread, then runs the lines up to now once more.
    void stop();
    // Any thread, any context (async-signal-safe): look again now.
    void kick();
    // The clock holds a due frame back until the CPU has served.
    bool awaitingCpu() const { return awaitingCpu_.load(std::memory_order_acquire); }

    // Stepped: runs the lines to `to` on the calling thread, event by event.
    void runSteppedTo(Nanos to);

    LineEnd* farEnd(int com) { return lines_[com].end.get(); }
    // After stop(): every far end finishes what must not be lost; false
    // when one could not.
    bool closeFarEnds();

private:
    struct Line {
        Uart8250* uart = nullptr;
        std::unique_ptr<LineEnd> end;
        FarEndFactory factory;
        // Taken from the UART under the lock, for the far end.
        std::optional<Uart8250::SentFrame> sent;
        bool settingsDue = false;
        LineSettings settings;
        uint32_t settingsVersion = 0;
        bool openDue = false;
        bool uartWantsByte = true;
        // Taken from the far end, for the UART.
        std::optional<uint8_t> incoming;
        Nanos incomingAt{0};
        uint8_t modemLines = 0;
        Nanos farNext = Nanos::max();
    };

    void openFarEnd(Line& line);
    void talkToFarEnd(Line& line, Nanos now);
    // One cycle at `now`; gives whether a frame moved and, in `next`, when
    // the clock must look again.
    bool cycle(Nanos now, bool realTime, Nanos& next);
    Nanos runDue(Nanos now, bool realTime);
    void run();
    void sleepUntil(Nanos when);

    Pc& pc_;
    std::array<Line, 4> lines_;
    int wakeFd_ = -1;
    std::atomic<bool> kicked_{false};
    std::atomic<bool> sleeping_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> awaitingCpu_{false};
    std::thread thread_;
};

}  // namespace sim

#endif
