// What the camera's reader thread and the check's thread share: the frames
// kept, the outcome of the first opening, the notices for the check to say,
// and the two wakes (a frame came; stop).  Every member is taken under the
// one lock, held only to copy in or out.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_FRAME_STORE_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_FRAME_STORE_H

#include "tools/kelvo-check/camera/frame.h"
#include "tools/kelvo-check/camera/frame_source.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvo_check::camera {

class FrameStore {
public:
    FrameStore(std::string shownSource, const FrameSourceOptions& options);
    ~FrameStore();
    FrameStore(const FrameStore&) = delete;
    FrameStore& operator=(const FrameStore&) = delete;

    const FrameSourceOptions& options() const { return options_; }
    // The source as messages name it (a password in it hidden).
    const std::string& shownSource() const { return shownSource_; }

    // --- The reader's side -------------------------------------------------
    bool stopping() const { return stopping_.load(); }
    int stopFd() const { return stopFd_; }
    // Sleeps `time` unless stopped first; false when stopped.
    bool pause(std::chrono::milliseconds time) const;
    // Keeps a frame (numbering it) and wakes whoever waits for one; returns
    // when the next may be read under the rate bound.
    Clock::time_point put(Frame frame);
    // A frame refused for its size or its content; said once for each `kind`.
    void refuse(const std::string& kind, const std::string& text);
    // A frame larger than the options allow, refused.
    void refuseTooLarge(int width, int height);
    bool tooLarge(int width, int height) const { return width > options_.maxWidth || height > options_.maxHeight; }
    void notice(std::string text);
    // The first opening failed; `why` names no source (open() does).
    void failed(std::string why);
    void describe(std::string kind);
    void setSettings(std::vector<std::string> settings);
    void finished();

    // --- The check's side --------------------------------------------------
    enum class Opening : uint8_t { kPending, kOpen, kFailed };
    // Waits for the first frame or the failure until `deadline` or `stopFd`.
    Opening awaitOpening(Clock::time_point deadline, int stopFd, std::string& why);
    FrameSource::Wait next(Clock::time_point after, uint64_t afterNumber, Clock::time_point deadline, int stopFd,
                           Frame& frame);
    std::optional<Frame> newest() const;
    std::vector<std::string> takeNotices();
    bool silent() const;
    std::string description() const;
    std::vector<std::string> settings() const;
    // Asks the reader to end; whether it has within `limit`.
    bool stop(std::chrono::milliseconds limit);

private:
    static constexpr std::size_t kMaxNotices = 16;
    void noticeLocked(std::string text);

    const std::string shownSource_;
    const FrameSourceOptions options_;
    const int frameFd_;  // an eventfd: a frame came, or the opening ended
    const int stopFd_;   // an eventfd: stop
    std::atomic<bool> stopping_{false};

    mutable std::mutex lock_;
    std::deque<Frame> frames_;
    std::size_t bytes_ = 0;
    uint64_t numbered_ = 0;
    Clock::time_point lastArrival_;
    Clock::time_point openedAt_;
    Opening opening_ = Opening::kPending;
    std::string failure_;
    std::string kind_;
    int width_ = 0, height_ = 0;
    std::vector<std::string> settings_;
    std::deque<std::string> notices_;
    std::size_t noticesDropped_ = 0;
    std::vector<std::string> refusedKinds_;
    bool silenceSaid_ = false;
    bool finished_ = false;
    std::condition_variable finishedWake_;
};

}  // namespace kelvo_check::camera

#endif
