// Bytes that the display will send, each with the time from which it may go.
// Strictly first in, first out: a later reply never overtakes an earlier one.
// Bounded: the owner asks hasRoomFor() before pushing a reply, so that a
// reply nobody takes is dropped whole, as a device's full output buffer
// would drop it, rather than kept without end.
#ifndef ZADEVAZAD_SIM_DISPLAY_REPLY_QUEUE_H
#define ZADEVAZAD_SIM_DISPLAY_REPLY_QUEUE_H

#include "sim/wire/line_end.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>

namespace sim::display {

class ReplyQueue {
public:
    static constexpr std::size_t kMaxBytes = 128 * 1024;

    bool hasRoomFor(std::size_t bytes) const { return queue_.size() + bytes <= kMaxBytes; }

    void push(uint8_t byte, Nanos readyAt) {
        if (!queue_.empty()) readyAt = std::max(readyAt, queue_.back().readyAt);
        queue_.push_back({readyAt, byte});
    }

    std::optional<uint8_t> take(Nanos now) {
        if (queue_.empty() || queue_.front().readyAt > now) return std::nullopt;
        const uint8_t byte = queue_.front().byte;
        queue_.pop_front();
        return byte;
    }

    std::size_t size() const { return queue_.size(); }
    void clear() { queue_.clear(); }

    Nanos nextTime() const { return queue_.empty() ? Nanos::max() : queue_.front().readyAt; }
    // When the last queued byte falls due (or `now` when nothing is queued).
    Nanos lastTime(Nanos now) const { return queue_.empty() ? now : std::max(now, queue_.back().readyAt); }

private:
    struct Entry {
        Nanos readyAt;
        uint8_t byte;
    };
    std::deque<Entry> queue_;
};

}  // namespace sim::display

#endif
