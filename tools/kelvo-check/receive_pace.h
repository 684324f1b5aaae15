// What a link takes from a display, no faster than the line can carry it: a
// display that floods is read at the line's rate, with a burst of one read,
// and the rest stays in the kernel (or the far end's bounded queue).
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_RECEIVE_PACE_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_RECEIVE_PACE_H

#include "tools/kelvo-check/link.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kelvo_check {

class ReceivePace {
public:
    static constexpr std::size_t kBurst = 4096;  // one read's worth at once

    // Zero: not paced (before the check sets a rate).
    void setFrame(Nanos frame) { frame_ = frame; }
    Nanos frame() const { return frame_; }

    // How many bytes the line can have carried by `now` since what was taken.
    std::size_t credit(Nanos now) const {
        if (frame_ <= Nanos(0)) return kBurst;
        const Nanos from = std::max(takenUntil_, now - int64_t(kBurst) * frame_);
        return std::min<std::size_t>(kBurst, std::size_t(std::max<int64_t>((now - from) / frame_, 0)));
    }
    // `count` bytes were taken at `now`.
    void took(Nanos now, std::size_t count) {
        if (frame_ > Nanos(0) && count > 0)
            takenUntil_ = std::max(takenUntil_, now - int64_t(kBurst) * frame_) + int64_t(count) * frame_;
    }
    // When the next byte can be taken, once the credit is spent.
    Nanos nextByteAt() const { return takenUntil_ + frame_; }

private:
    Nanos frame_{0};
    Nanos takenUntil_{0};  // the line time that what was taken stands for
};

}  // namespace kelvo_check

#endif
