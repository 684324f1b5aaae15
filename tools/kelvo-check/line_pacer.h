// Bytes at a serial line's rate, for whoever moves them without a UART to
// set the pace: when the next bytes may go out, or how many the line can
// have carried in by now.  Each byte counted takes one frame, right after
// the last one's; time lost on the way (a late wake-up, a busy machine, a
// reader that looked late) is made up for at most `slack` back from now,
// so the line runs faster than its rate for no longer than that, and a late
// look costs no frames beyond it.
//
// The same arithmetic serves both directions: a sender asks how many frames
// can begin by now (canStart), a reader how many can have ended (canEnd).
// With a frame of zero nothing is paced.  Depends on nothing but the clock's
// units, so that any transport can take it.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_LINE_PACER_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_LINE_PACER_H

#include <chrono>
#include <cstddef>

namespace sim {

class LinePacer {
public:
    using Nanos = std::chrono::nanoseconds;

    LinePacer() = default;
    LinePacer(Nanos frame, Nanos slack) { setRate(frame, slack); }

    // One byte's frame on the line, and how far back lost time is made up.
    void setRate(Nanos frame, Nanos slack);
    Nanos frame() const { return frame_; }
    bool paced() const { return frame_ > Nanos(0); }

    // The line has been idle up to `now`: nothing before it is made up.
    void idleUntil(Nanos now);

    // How many bytes, at most `most`, can begin their frames by `now`.
    std::size_t canStart(Nanos now, std::size_t most) const;
    // How many bytes, at most `most`, the line can have carried whole by `now`.
    std::size_t canEnd(Nanos now, std::size_t most) const;

    // `count` bytes go on the line at `now`, one frame each after what was
    // counted; the end of the first one's frame.
    Nanos take(Nanos now, std::size_t count);

    // When the next byte's frame can begin: the end of the last counted
    // frame, or `now - slack` when that is later.
    Nanos freeAt(Nanos now) const;
    // When the frame of the `nth` byte after the next can begin (0: the next).
    Nanos startOf(Nanos now, std::size_t nth) const { return freeAt(now) + int64_t(nth) * frame_; }
    // When one more byte can have been carried whole.
    Nanos nextEndAt(Nanos now) const { return freeAt(now) + frame_; }

private:
    Nanos frame_{0};
    Nanos slack_{0};
    Nanos freeAt_{Nanos::min() / 2};  // far in the past: a line never used
};

}  // namespace sim

#endif
