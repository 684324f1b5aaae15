// The reader for whatever OpenCV's VideoCapture opens: a V4L2 device through
// its V4L2 backend, anything else through FFmpeg's, whose open and read
// timeouts bound each blocking call.
#include "tools/kelvo-check/camera/readers.h"
#include "tools/kelvo-check/camera/v4l2_controls.h"

#include <opencv2/videoio.hpp>

#include <algorithm>

namespace kelvo_check::camera {
namespace {

constexpr int kOpenTimeoutMs = 3000;
// Passed to the FFmpeg backend only. A stalled stream gives up after this long, so the loop in
// readCapture gets back to its stopping() test.
constexpr int kReadTimeoutMs = 500;
constexpr std::chrono::milliseconds kRetryPause{500};
// The automatics settle on the first frames; then they are fixed.
constexpr int kFramesBeforeFixing = 15;
constexpr std::chrono::milliseconds kTimeBeforeFixing{1000};

struct Target {
    std::string device;  // a V4L2 device's path; empty for FFmpeg
    int index = -1;      // a V4L2 device by number
};

// One to three digits are taken as a device number: "2" gives index 2 and the path /dev/video2.
// The length limit keeps std::stoi in range. The index is what gets opened, while the path is
// still needed for fixing the controls. A source that matches neither branch leaves device empty,
// which selects FFmpeg everywhere below.
Target targetOf(const std::string& source) {
    Target t;
    if (!source.empty() && source.size() <= 3 && std::all_of(source.begin(), source.end(), ::isdigit)) {
        t.index = std::stoi(source);
        t.device = "/dev/video" + source;
    } else if (source.rfind("/dev/", 0) == 0 || isV4l2Device(source)) {
        t.device = source;
    }
    return t;
}

bool openCapture(cv::VideoCapture& capture, const std::string& source, const Target& target,
                 const FrameSourceOptions& options) {
    try {
        if (target.device.empty()) {
            return capture.open(source, cv::CAP_FFMPEG,
                                {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, kOpenTimeoutMs, cv::CAP_PROP_READ_TIMEOUT_MSEC,
                                 kReadTimeoutMs});
        }
        const bool opened = target.index >= 0 ? capture.open(target.index, cv::CAP_V4L2)
                                              : capture.open(target.device, cv::CAP_V4L2);
        if (!opened) return false;
        // The results of these set() calls are not checked, so the format and size are requests.
        // The loop takes each frame's real size from the picture itself.
        capture.set(cv::CAP_PROP_FOURCC, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
        capture.set(cv::CAP_PROP_FRAME_WIDTH, options.deviceWidth);
        capture.set(cv::CAP_PROP_FRAME_HEIGHT, options.deviceHeight);
        // Few buffers: a frame waits in the driver's queue no longer than it must.
        capture.set(cv::CAP_PROP_BUFFERSIZE, 2);
        return true;
    } catch (const cv::Exception&) {
        return false;
    }
}

}  // namespace

// Runs until the store says to stop. Before the first stored frame a failed open or read is final
// and is reported through failed(); after it, the same failures lead to a pause and another
// attempt, for as long as it takes.
void readCapture(const std::string& source, FrameStore& store) {
    const FrameSourceOptions& options = store.options();
    const Target target = targetOf(source);
    store.describe(target.device.empty() ? "through FFmpeg" : "V4L2 device");
    cv::VideoCapture capture;
    bool framesCame = false;
    bool lossSaid = false;
    // FFmpeg sources have no device controls to fix, so they count as done from the start.
    bool fixed = target.device.empty();
    int framesBeforeFixing = 0;
    Clock::time_point firstFrame;
    while (!store.stopping()) {
        if (!capture.isOpened() && !openCapture(capture, source, target, options)) {
            if (!framesCame) {
                store.failed("cannot be opened (OpenCV's " + std::string(target.device.empty() ? "FFmpeg" : "V4L2") +
                             " backend could not open it)");
                return;
            }
            store.pause(kRetryPause);
            continue;
        }
        // A new Mat each round: assigning a Mat shares its pixels, so one reused across rounds
        // could be overwritten while an earlier frame still refers to it.
        cv::Mat picture;
        bool read = false;
        try {
            read = capture.grab() && capture.retrieve(picture) && !picture.empty();
        } catch (const cv::Exception&) {
            read = false;
        }
        // Taken before the frame is checked and stored, so that work does not shift the arrival
        // time.
        const Clock::time_point arrived = Clock::now();
        if (store.stopping()) break;
        if (!read) {
            if (!framesCame) {
                store.failed("opened, but it delivers no frame");
                return;
            }
            // One notice per outage: the flag is cleared only when a frame has been stored again,
            // so repeated failed attempts stay quiet.
            if (!lossSaid) {
                store.notice("the camera " + store.shownSource() + " stopped delivering frames; opening it again");
                lossSaid = true;
            }
            capture.release();
            store.pause(kRetryPause);
            continue;
        }
        if (store.tooLarge(picture.cols, picture.rows)) {
            store.refuseTooLarge(picture.cols, picture.rows);
            continue;
        }
        Frame frame;
        frame.arrived = arrived;
        frame.width = picture.cols;
        frame.height = picture.rows;
        frame.picture = picture;
        const Clock::time_point nextRead = store.put(std::move(frame));
        if (!framesCame) firstFrame = arrived;
        framesCame = true;
        lossSaid = false;
        // Whichever limit comes first. At 30 frames a second the 15th frame arrives after about
        // 0.47 s; at 5 a second the 6th frame, at 1 s, triggers it.
        if (!fixed && (++framesBeforeFixing >= kFramesBeforeFixing || arrived - firstFrame >= kTimeBeforeFixing)) {
            store.setSettings(fixV4l2Controls(target.device));
            fixed = true;
        }
        // The cast to milliseconds rounds down, so one is added to avoid waking too soon: 3.7 ms
        // left becomes a pause of 4 ms.
        if (const auto early = nextRead - Clock::now(); early > Clock::duration::zero())
            store.pause(std::chrono::duration_cast<std::chrono::milliseconds>(early) + std::chrono::milliseconds(1));
    }
}

}  // namespace kelvo_check::camera
