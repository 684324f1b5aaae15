// A camera over the panel, running: on a thread of its own it takes a photo
// of the screen every frame period while someone watches, and nothing at
// all while nobody does.
//
// Each frame at time t (on the display's clock) shows the screen as it was
// at t - lag, with the cursor in its blink phase of then: a drawing shows
// in the frames taken lag after it and later, as it does through a real
// camera's exposure, processing and buffers.  The screen's states of the
// last lag are kept for that, at most one per kStateGrain and never more
// than kMaxStates of them.
//
// Every frame has its own sensor noise, as a real camera's has, so every
// frame is encoded anew; the light that reaches the sensor is rendered only
// when what the panel shows has changed.  That bounds the work to one
// render per change (and per half-period of a blinking cursor) and one
// noise and JPEG per frame, on one thread.
#ifndef ZADEVAZAD_SIM_CAMERA_CAMERA_FEED_H
#define ZADEVAZAD_SIM_CAMERA_CAMERA_FEED_H

#include "sim/camera/photo_renderer.h"
#include "sim/display/cursor_view.h"
#include "sim/display/framebuffer.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sim::camera {

class CameraFeed {
public:
    using Clock = std::chrono::steady_clock;
    using Jpeg = std::shared_ptr<const std::vector<uint8_t>>;

    // Where the photos go.
    struct Viewers {
        // Waits until someone wants photos (true), or until the time given
        // or wake() (false).
        std::function<bool(Clock::time_point until)> await;
        // Lets a wait in await() return at once, from any thread.
        std::function<void()> wake;
        // One photo, the newest.
        std::function<void(Jpeg)> deliver;
    };

    static constexpr std::chrono::milliseconds kStateGrain{2};
    static constexpr std::size_t kMaxStates = 1024;

    // `origin` is the display's time 0.  Starts the camera's thread, which
    // throws std::system_error when it cannot.
    CameraFeed(const PhotoSettings& settings, const PanelFaults& faults, CameraTiming timing, Clock::time_point origin,
               Viewers viewers);
    // Stops the thread: at most one photo's work.
    ~CameraFeed();
    CameraFeed(const CameraFeed&) = delete;
    CameraFeed& operator=(const CameraFeed&) = delete;

    // The screen at `now` on the display's clock.  From one thread at a
    // time; returns at once, and costs next to nothing when nothing changed.
    void show(const Framebuffer& screen, const display::CursorView& cursor, Nanos now);

    const PhotoRenderer& renderer() const { return renderer_; }

private:
    struct State {
        Nanos at;
        Framebuffer screen;
        display::CursorView cursor;
    };

    void run();
    // What the panel showed at `at`.
    Framebuffer faceAt(Nanos at);
    bool sleepUntil(Clock::time_point when);

    const PhotoRenderer renderer_;
    const CameraTiming timing_;
    const Clock::time_point origin_;
    const Viewers viewers_;

    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;      // under mutex_
    std::deque<State> states_;   // under mutex_, oldest first, never empty after the first show()

    // The caller of show() only.
    bool shownAny_ = false;
    uint64_t shownChanges_ = 0;
    display::CursorView shownCursor_{};

    std::thread thread_;
};

}  // namespace sim::camera

#endif
