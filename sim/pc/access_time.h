// The machine's time of the step in progress, for the chips that act at that
// moment (a transmitter that THR starts, a baud rate that changes).
//
// Stepped, and in every step of the line, the time is given.  A port access
// of the program in real time takes it from the clock only when a chip asks
// for it: reading the clock costs more than most accesses, and few of them
// (a THR write to an idle transmitter, a new rate) need it.  Under the chip
// lock, as the step it belongs to.
#ifndef ZADEVAZAD_SIM_PC_ACCESS_TIME_H
#define ZADEVAZAD_SIM_PC_ACCESS_TIME_H

#include <chrono>

#include "sim/wire/line_end.h"

namespace sim {

class AccessTime {
public:
    using Clock = std::chrono::steady_clock;

    // The step happens at `at`.
    void set(Nanos at) {
        at_ = at;
        origin_ = nullptr;
    }
    // The step happens now, by the clock, counted from `origin`.
    void set(const Clock::time_point& origin) { origin_ = &origin; }

    Nanos get() const {
        if (origin_) {
            at_ = Clock::now() - *origin_;
            origin_ = nullptr;  // one step, one moment
        }
        return at_;
    }

private:
    mutable Nanos at_{0};
    mutable const Clock::time_point* origin_ = nullptr;
};

}  // namespace sim

#endif
