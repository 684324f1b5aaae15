#include "sim/camera/camera_feed.h"

#include "sim/threads/start_thread.h"

namespace sim::camera {
namespace {

using namespace std::chrono_literals;

// How long a wait for viewers lasts before the thread looks at its stop.
constexpr auto kIdleCheck = 1s;
// States are kept this much beyond the lag, for a frame whose photo is
// still being taken when the screen moves on.
constexpr auto kStateSlack = 200ms;

bool sameCursor(const display::CursorView& a, const display::CursorView& b) {
    return a.shape == b.shape && a.blinking == b.blinking && a.x == b.x && a.y == b.y;
}

}  // namespace

CameraFeed::CameraFeed(const PhotoSettings& settings, const PanelFaults& faults, CameraTiming timing,
                       Clock::time_point origin, Viewers viewers)
    : renderer_(settings, faults), timing_(timing), origin_(origin), viewers_(std::move(viewers)) {
    thread_ = startThread("camera", [this] { run(); });
}

CameraFeed::~CameraFeed() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    if (viewers_.wake) viewers_.wake();
    if (thread_.joinable()) thread_.join();
}

void CameraFeed::show(const Framebuffer& screen, const display::CursorView& cursor, Nanos now) {
    if (shownAny_ && screen.changeCount() == shownChanges_ && sameCursor(cursor, shownCursor_)) return;
    shownAny_ = true;
    shownChanges_ = screen.changeCount();
    shownCursor_ = cursor;
    std::lock_guard lock(mutex_);
    if (states_.size() > 1 && now - states_.back().at < kStateGrain)
        states_.back() = State{states_.back().at, screen, cursor};
    else
        states_.push_back(State{now, screen, cursor});
    const Nanos keepFrom = now - timing_.lag - kStateSlack;
    while (states_.size() > 1 && (states_[1].at <= keepFrom || states_.size() > kMaxStates)) states_.pop_front();
}

Framebuffer CameraFeed::faceAt(Nanos at) {
    State state{at, Framebuffer{}, display::CursorView{}};
    {
        std::lock_guard lock(mutex_);
        if (!states_.empty()) {
            // The last state that began by then; before the first, the first.
            auto it = states_.begin();
            for (auto i = states_.begin(); i != states_.end() && i->at <= at; ++i) it = i;
            state = *it;
        }
    }
    return panelFace(state.screen, state.cursor, at);
}

bool CameraFeed::sleepUntil(Clock::time_point when) {
    std::unique_lock lock(mutex_);
    return !stop_.wait_until(lock, when, [this] { return stopping_; });
}

void CameraFeed::run() {
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / timing_.framesPerSecond));
    uint64_t frame = 0;
    Framebuffer sceneFace;
    cv::Mat scene;
    Clock::time_point next = Clock::now();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        if (!viewers_.await(Clock::now() + kIdleCheck)) continue;
        // After a time without viewers the first frame is taken at once.
        next = std::max(next, Clock::now());
        if (!sleepUntil(next)) return;
        const Nanos at = std::chrono::duration_cast<Nanos>(next - origin_) - timing_.lag;
        const Framebuffer face = faceAt(at);
        if (scene.empty() || !face.samePixels(sceneFace)) {
            scene = renderer_.scene(face);
            sceneFace = face;
        }
        viewers_.deliver(std::make_shared<const std::vector<uint8_t>>(renderer_.encode(renderer_.expose(scene, frame++))));
        // A frame that came late is followed by the next in a period from
        // now: a camera does not make up for frames it missed.
        next = std::max(next + period, Clock::now());
    }
}

}  // namespace sim::camera
