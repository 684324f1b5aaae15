/*
 * Simulates the timing of a serial line around an in-process display: put feeds each byte with the
 * time its frame ends, and wait sleeps until replies are due and stamps them with their arrival
 * times.
 */
#include "tools/kelvo-check/builtin_link.h"

#include <algorithm>

namespace kelvo_check {

BuiltInLink::BuiltInLink(const RunClock& clock, int stopFd, Nanos frame)
    : clock_(clock), stopFd_(stopFd), frame_(frame) {}

void BuiltInLink::put(std::string_view bytes, Nanos firstEnd, Nanos frame) {
    Nanos at = firstEnd;
    for (char byte : bytes) {
        panel_.feed(uint8_t(byte), at);
        at += frame;
    }
}

Nanos BuiltInLink::nextArrival() const {
    const Nanos due = panel_.nextReplyTime();
    if (due == Nanos::max()) return due;
    // Replies queue for the line: with a frame of 10, two due at 0 and 5 arrive at 10 and 20.
    return std::max(due, returnLineFreeAt_) + frame_;
}

LinkState BuiltInLink::wait(Nanos until, std::vector<Arrival>& arrived) {
    for (;;) {
        const Nanos now = clock_.now();
        bool any = false;
        for (Nanos at = nextArrival(); at <= now; at = nextArrival()) {
            const auto byte = panel_.takeReply(panel_.nextReplyTime());
            if (!byte) break;
            arrived.push_back({*byte, at});
            returnLineFreeAt_ = at;
            any = true;
        }
        if (any || now >= until) return LinkState::kOpen;
        if (sleepUntilStop(clock_, std::min(until, nextArrival()), stopFd_)) return LinkState::kStopped;
    }
}

}  // namespace kelvo_check
