/*
 * Holds the newest frames and the reader's state under one mutex, and wakes waiting threads
 * through eventfds so that a wait can also watch a caller's stop descriptor. The reader calls
 * put(), refuse(), failed() and finally finished(); the other side waits in awaitOpening() and
 * next(), which drain the wake, look under the lock and only then sleep. The opening is decided
 * once, by the first frame or the first failure. A silence is noticed when somebody asks, not by a
 * timer.
 */
#include "tools/kelvo-check/camera/frame_store.h"

#include "base/event_fd.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kelvo_check::camera {
namespace {

// Waits until one of the descriptors is readable or `deadline` has passed;
// the index of the readable one, or -1.
int awaitReadable(const std::vector<int>& fds, Clock::time_point deadline) {
    std::vector<pollfd> polls;
    // Negative descriptors are left out of the poll, yet the result is an index into `fds` as
    // given: for {5, -1} a readable 5 gives 0, and 1 can never come back.
    for (int fd : fds)
        if (fd >= 0) polls.push_back({fd, POLLIN, 0});
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Rounded up, so that the wait never ends just before its deadline.
        const int timeout = int(std::clamp<int64_t>(left + 1, 0, 1000));
        // With 1.4 ms left, `left` is 1 and the poll waits up to 2 ms. Long waits go in slices of
        // a second, which also keeps the timeout within an int. A deadline already past still gets
        // one look, and an interrupted poll just goes round again.
        const int n = ::poll(polls.data(), polls.size(), left <= 0 ? 0 : timeout);
        if (n > 0) {
            for (const pollfd& p : polls)
                if (p.revents) return int(std::find(fds.begin(), fds.end(), p.fd) - fds.begin());
        }
        if (Clock::now() >= deadline) return -1;
    }
}

std::string seconds(Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
    return text;
}

}  // namespace

FrameStore::FrameStore(std::string shownSource, const FrameSourceOptions& options)
    : shownSource_(std::move(shownSource)),
      options_(options),
      frameFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      openedAt_(Clock::now()) {}

FrameStore::~FrameStore() {
    if (frameFd_ >= 0) ::close(frameFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
}

bool FrameStore::pause(std::chrono::milliseconds time) const {
    if (stopping()) return false;
    // The result is not needed, as the flag tells. Nothing in this class drains stopFd_, so after
    // a stop it stays readable for any other wait on it.
    awaitReadable({stopFd_}, Clock::now() + time);
    return !stopping();
}

Clock::time_point FrameStore::put(Frame frame) {
    std::lock_guard hold(lock_);
    // Numbers start at 1, so an `afterNumber` of 0 lets every frame through, and numbered_ at 0
    // means that none has come yet.
    frame.number = ++numbered_;
    if (silenceSaid_) {
        noticeLocked("the camera " + shownSource_ + " sends frames again");
        silenceSaid_ = false;
    }
    // Counted from the arrival, so the time spent storing the frame is part of the interval: at
    // 120 frames a second the next may be read about 8.3 ms after this one arrived.
    const Clock::time_point earliestNext =
        frame.arrived + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options_.maxRate));
    lastArrival_ = frame.arrived;
    width_ = frame.width;
    height_ = frame.height;
    bytes_ += frame.bytes();
    frames_.push_back(std::move(frame));
    // The newest frame stays even if it alone exceeds keptBytes, so newest() has an answer once
    // any frame has come. With the default limits, frames of 10 MiB are cut to six, since seven
    // make 70 MiB.
    while (frames_.size() > 1 && (frames_.size() > options_.keptFrames || bytes_ > options_.keptBytes)) {
        bytes_ -= frames_.front().bytes();
        frames_.pop_front();
    }
    if (opening_ == Opening::kPending) opening_ = Opening::kOpen;
    sim::signalEventFd(frameFd_);
    return earliestNext;
}

void FrameStore::refuse(const std::string& kind, const std::string& text) {
    std::lock_guard hold(lock_);
    // Kinds are remembered for the store's whole life; takeNotices() does not clear them.
    if (std::find(refusedKinds_.begin(), refusedKinds_.end(), kind) != refusedKinds_.end()) return;
    refusedKinds_.push_back(kind);
    noticeLocked("the camera " + shownSource_ + " sent " + text);
}

void FrameStore::refuseTooLarge(int width, int height) {
    refuse("too large", "a frame of " + std::to_string(width) + "x" + std::to_string(height) + ", larger than " +
                            std::to_string(options_.maxWidth) + "x" + std::to_string(options_.maxHeight) +
                            "; such frames are refused");
}

void FrameStore::notice(std::string text) {
    std::lock_guard hold(lock_);
    noticeLocked(std::move(text));
}

void FrameStore::noticeLocked(std::string text) {
    if (notices_.size() < kMaxNotices) notices_.push_back(std::move(text));
    else ++noticesDropped_;
}

void FrameStore::failed(std::string why) {
    std::lock_guard hold(lock_);
    // A failure after the first frame, or a second one, changes nothing: the first outcome stands.
    if (opening_ != Opening::kPending) return;
    opening_ = Opening::kFailed;
    failure_ = std::move(why);
    sim::signalEventFd(frameFd_);
}

void FrameStore::describe(std::string kind) {
    std::lock_guard hold(lock_);
    kind_ = std::move(kind);
}

void FrameStore::setSettings(std::vector<std::string> settings) {
    std::lock_guard hold(lock_);
    settings_ = std::move(settings);
}

void FrameStore::finished() {
    {
        std::lock_guard hold(lock_);
        finished_ = true;
    }
    finishedWake_.notify_all();
}

FrameStore::Opening FrameStore::awaitOpening(Clock::time_point deadline, int stopFd, std::string& why) {
    for (;;) {
        // Drained before the look, not after it: a frame put between the look and the wait then
        // signals afresh and ends the wait at once. A drain after the look could swallow that
        // wake.
        sim::drainEventFd(frameFd_);
        {
            std::lock_guard hold(lock_);
            if (opening_ != Opening::kPending) {
                why = failure_;
                return opening_;
            }
        }
        // Only index 0, the store's own wake, is worth another look; a stop and a passed deadline
        // both leave the opening pending.
        if (awaitReadable({frameFd_, stopFd}, deadline) != 0) return Opening::kPending;
    }
}

FrameSource::Wait FrameStore::next(Clock::time_point after, uint64_t afterNumber, Clock::time_point deadline,
                                   int stopFd, Frame& frame) {
    for (;;) {
        sim::drainEventFd(frameFd_);
        {
            std::lock_guard hold(lock_);
            // Frames lie oldest first, so the first match is the oldest: with 5, 6 and 7 kept, all
            // late enough, an `afterNumber` of 5 gives 6. The copy shares the JPEG or the pixels,
            // which keeps the time under the lock short.
            for (const Frame& f : frames_) {
                if (f.arrived >= after && f.number > afterNumber) {
                    frame = f;
                    return FrameSource::Wait::kFrame;
                }
            }
        }
        const int woke = awaitReadable({frameFd_, stopFd}, deadline);
        // A stop is seen only when no kept frame matches. Index 0 goes round again, because the
        // new frame may still be too early for `after`.
        if (woke == 1) return FrameSource::Wait::kStopped;
        if (woke < 0) return FrameSource::Wait::kTimeout;
    }
}

std::optional<Frame> FrameStore::newest() const {
    std::lock_guard hold(lock_);
    if (frames_.empty()) return std::nullopt;
    return frames_.back();
}

bool FrameStore::silent() const {
    std::lock_guard hold(lock_);
    // Until the first frame the silence is counted from the store's construction.
    const Clock::time_point last = numbered_ ? lastArrival_ : openedAt_;
    return Clock::now() - last > options_.silence;
}

std::vector<std::string> FrameStore::takeNotices() {
    std::lock_guard hold(lock_);
    const Clock::time_point last = numbered_ ? lastArrival_ : openedAt_;
    const Clock::duration quiet = Clock::now() - last;
    // silenceSaid_ keeps one silence to one notice until put() clears it. A silence that begins
    // and ends between two calls is not reported.
    if (quiet > options_.silence && !silenceSaid_) {
        silenceSaid_ = true;
        noticeLocked("the camera " + shownSource_ + " has sent no frame for " + seconds(quiet));
    }
    std::vector<std::string> out(notices_.begin(), notices_.end());
    if (noticesDropped_) out.push_back("... and " + std::to_string(noticesDropped_) + " more notices of the camera");
    notices_.clear();
    noticesDropped_ = 0;
    return out;
}

std::string FrameStore::description() const {
    std::lock_guard hold(lock_);
    std::string text = shownSource_;
    if (!kind_.empty() || width_) {
        text += " (" + kind_;
        if (width_) text += (kind_.empty() ? "" : ", ") + std::to_string(width_) + "x" + std::to_string(height_);
        text += ")";
    }
    return text;
}

std::vector<std::string> FrameStore::settings() const {
    std::lock_guard hold(lock_);
    return settings_;
}

bool FrameStore::stop(std::chrono::milliseconds limit) {
    // Set before the signal, so that a reader woken by the descriptor already finds stopping()
    // true.
    stopping_ = true;
    sim::signalEventFd(stopFd_);
    std::unique_lock hold(lock_);
    // The predicate also covers a reader that finished before this call. False means the time ran
    // out and the thread must not be joined yet.
    return finishedWake_.wait_for(hold, limit, [&] { return finished_; });
}

}  // namespace kelvo_check::camera
