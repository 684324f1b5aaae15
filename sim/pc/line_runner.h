// Runs the serial lines: the rounds of chip step and far-end pump (see
// line_exchange.h) until nothing more moves at the given time.
//
// It owns the far ends.  Whoever keeps the line calls it (the line clock, or
// the program's thread while it idles, one at a time; stepped, the test's
// thread): never the interrupt entry, and the far ends are called with the
// chip lock released, so that they may allocate, log and take their own
// locks (see sim/wire/line_end.h).
#ifndef ZADEVAZAD_SIM_PC_LINE_RUNNER_H
#define ZADEVAZAD_SIM_PC_LINE_RUNNER_H

#include <array>
#include <atomic>
#include <functional>
#include <memory>

#include "sim/pc/line_exchange.h"
#include "sim/pc/machine.h"
#include "sim/wire/line_end.h"

namespace sim {

// Makes a far end when the program first writes its UART's registers; it
// must return at once (a far end that takes long to open does so on a
// thread of its own).
using FarEndFactory = std::function<std::unique_ptr<LineEnd>()>;

class LineRunner {
public:
    explicit LineRunner(Machine& machine) : machine_(machine) {}
    ~LineRunner();
    LineRunner(const LineRunner&) = delete;
    LineRunner& operator=(const LineRunner&) = delete;

    // Before the machine runs.  Exactly one of `open` and `openOnFirstUse`
    // is given; `wake` is what far ends call to have the line look again.
    void addLine(int com, Uart8250& uart, std::unique_ptr<LineEnd> open, FarEndFactory openOnFirstUse,
                 std::function<void()> wake);

    // Runs the lines at `now` until nothing more moves; gives when they must
    // look again, and in `raise` whether INTR is high afterwards.
    //
    // In real time a far end is asked for its part only when something it
    // depends on changed: the UART has something for it, the chip step took
    // or ended a frame, the end called its wake (as the far-end contract
    // says it does for anything that comes from its own thread), or its own
    // next event is due.  Stepped (not `realTime`), every end is asked in
    // every round: a test's end may change between two steps without a wake.
    Nanos runDue(Nanos now, bool realTime, bool& raise);

    // Null until the far end is open.
    LineEnd* farEndForTests(int com) { return ends_[com].get(); }
    // At the end of the run, after the line has stopped: every far end
    // finishes what must not be lost; false when one could not.
    bool closeFarEnds();
    // Destroys the far ends (their threads end with them).
    void dropFarEnds();
    // The same at the end of a run, after closeFarEnds(): a far end's
    // destructor may still wait for its thread, which a device or a file
    // can hold up; it is given `bound`, then left to finish on its own (or,
    // with no thread to do it on, left as it is until the process ends).
    void dropFarEndsWithin(Nanos bound);

private:
    void openFarEnd(int com);
    // The far end now there is given the line's wake and settings.
    void connectFarEnd(int com);
    // Carries what the chip step left for the far end and asks it for its
    // part; true when that gave the chips something new (a byte, other modem
    // lines, another next event), which another chip step must see.
    bool pump(int com, Nanos now);
    // The wake that line `com`'s far end is given: it marks the line, then
    // has the line look again.
    std::function<void()> wakeFor(int com);

    Machine& machine_;
    LineExchanges exchanges_;
    // Set by a far end's wake (any thread), taken by the pump.
    std::array<std::atomic<bool>, 4> woken_{};
    std::array<std::unique_ptr<LineEnd>, 4> ends_;
    std::array<FarEndFactory, 4> factories_;
    std::function<void()> wake_;
};

}  // namespace sim

#endif
