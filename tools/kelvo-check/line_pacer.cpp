/*
 * Keeps one moment, the end of the last counted frame, and derives from it how many frames fit up
 * to now. Asking changes nothing; only take() counts bytes, so a caller asks first and then takes
 * what it really moved.
 */
#include "tools/kelvo-check/line_pacer.h"

#include <algorithm>
#include <cstdint>

namespace sim {

void LinePacer::setRate(Nanos frame, Nanos slack) {
    frame_ = std::max(frame, Nanos(0));
    slack_ = std::max(slack, Nanos(0));
}

void LinePacer::idleUntil(Nanos now) { freeAt_ = std::max(freeAt_, now); }

LinePacer::Nanos LinePacer::freeAt(Nanos now) const { return std::max(freeAt_, now - slack_); }

std::size_t LinePacer::canStart(Nanos now, std::size_t most) const {
    if (!paced()) return most;
    const Nanos from = freeAt(now);
    if (from > now) return 0;
    // The 1 added is the frame that begins at `from` itself: 2.5 frames after it, three can have
    // begun, but canEnd() counts only two as whole.
    return std::min<std::size_t>(most, std::size_t((now - from) / frame_) + 1);
}

std::size_t LinePacer::canEnd(Nanos now, std::size_t most) const {
    if (!paced()) return most;
    const Nanos from = freeAt(now);
    if (from >= now) return 0;
    return std::min<std::size_t>(most, std::size_t((now - from) / frame_));
}

LinePacer::Nanos LinePacer::take(Nanos now, std::size_t count) {
    const Nanos from = freeAt(now);
    if (paced()) freeAt_ = from + int64_t(count) * frame_;
    return from + frame_;
}

}  // namespace sim
