// kelvo-check's camera, as the check's steps use it: open the source, take
// the three calibration photos after drawing each calibration screen,
// calibrate, then check each picture after its step has drawn it.
//
//   auto camera = Camera::open(source, {}, stopFd, error);   // null: status 2, `error`
//   for (Shot shot : kShots) {
//       draw shotBytes(shot); note when the drawing ended (its last byte
//       on the line and the panel's answer to a query after it);
//       camera->takeShot(shot, ended);
//   }
//   const CameraCalibration& c = camera->calibrate();       // c.ok, c.problem, c.dots
//   for each picture step: draw it, then
//       camera->checkPicture(oracle.framebuffer(), oracle.cursor(), ended, ...);
//   camera->takeNotices() between steps: what to say once (a silent camera).
//
// Times are on the steady clock.  Every wait ends early when `stopFd`
// becomes readable.  The header needs no OpenCV: a check built without it
// has this same interface, and open() then says what is missing.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_CAMERA_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_CAMERA_H

#include "sim/display/cursor_view.h"
#include "sim/display/framebuffer.h"
#include "tools/kelvo-check/camera/calibration_screens.h"
#include "tools/kelvo-check/camera/dot_map.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvo_check::camera {

using Clock = std::chrono::steady_clock;

// Whether this build of kelvo-check has its camera (OpenCV was found).
bool cameraBuiltIn();

struct CameraOptions {
    std::chrono::milliseconds openLimit{5000};  // to the first frame
    std::chrono::milliseconds silence{2000};    // no frame for this long is said, and the pictures owed
    // Before the lag is known (the first calibration photo), a photo is taken
    // this long after the drawing ended at the earliest.
    std::chrono::milliseconds firstWait{1500};
    // A calibration photo is waited for this long at most.
    std::chrono::milliseconds shotLimit{3000};
    // A photo shows a drawing from lag + margin after it ended; the margin is
    // at least one frame's time.
    std::chrono::milliseconds margin{50};
    // Photos of a picture are taken in this time after that, until two in a
    // row agree; a blinking cursor's blink is looked for a little longer.
    std::chrono::milliseconds window{1000};
    std::chrono::milliseconds blinkWindow{1600};
};

struct ShotResult {
    bool ok = false;
    std::string problem;  // "the camera sent no frame for 2.0 s after the drawing"
};

struct CameraCalibration {
    bool ok = false;
    std::string problem;  // "the panel was not found: 4 of 20 fiducials found (...)"
    DotMap dots;          // the panel's own faulty dots; clean when ok and none
    double pixelsPerDot = 0;
    std::chrono::milliseconds lag{0};  // from the end of a drawing to the first frame that shows it
    std::chrono::milliseconds frameInterval{0};
    std::size_t fiducialsFound = 0;
    std::size_t fiducialsUsed = 0;
    int width = 0, height = 0;  // the photos'
};

enum class PictureOutcome : uint8_t { kSame, kDiffers, kNotSeen };

struct PictureResult {
    static constexpr std::size_t kMaxListed = 64;

    PictureOutcome outcome = PictureOutcome::kNotSeen;
    std::vector<DotDifference> differing;  // the first kMaxListed, bottom row first
    std::size_t differingCount = 0;        // all of them
    // kNotSeen: why no photo showed it; kDiffers: the dots, as a line says
    // them ("3 dots differ: 12,40 (should be on), ..."); "" when the same.
    std::string problem;
    std::size_t photos = 0;   // frames judged
    bool steady = false;      // two in a row agreed
    // With checkBlink and a blinking cursor: it was seen both shown and hidden.
    std::optional<bool> blinked;
    // The panel's own faulty dots, not judged (the calibration names them).
    std::size_t masked = 0;
    Clock::duration photoAfter{};  // from the end of the drawing to the photo judged
    // With wantImages: the photo rectified onto the dot grid (grey, 4 pixels
    // a dot) and the difference (the picture in grey, dots that differ red
    // where they should be on and blue where they should be off, the panel's
    // own faulty dots yellow), both PNG.
    std::string rectifiedPng;
    std::string differencePng;
};

class Camera {
public:
    // Opens `source` (a V4L2 device, an MJPEG stream over HTTP, an RTSP URL,
    // anything OpenCV's VideoCapture opens) and waits for its first frame.
    // Null with `error` naming it when it cannot be, or when this build has
    // no camera.
    static std::unique_ptr<Camera> open(const std::string& source, const CameraOptions& options, int stopFd,
                                        std::string& error);
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // "http://127.0.0.1:8080/stream (MJPEG over HTTP, 1920x1080)", a
    // password in the source hidden.
    std::string description() const;
    // A V4L2 device's fixed controls, one a line, for the record.
    std::vector<std::string> settings() const;
    // What to say once: the camera fell silent, came back, sent frames it refused.
    std::vector<std::string> takeNotices();

    // The photo of `shot`, whose drawing ended at `drawingEnded`; the first
    // shot after the screen changed (all dots on) also measures the lag.
    ShotResult takeShot(Shot shot, Clock::time_point drawingEnded);
    // From the three shots.
    const CameraCalibration& calibrate();
    const CameraCalibration& calibration() const;

    // The panel's photo of a picture against `expected` (the picture memory)
    // with `cursor` as the display draws it.  `checkBlink`: a blinking
    // cursor must be seen to blink.
    PictureResult checkPicture(const sim::display::Framebuffer& expected, const sim::display::CursorView& cursor,
                               Clock::time_point drawingEnded, bool wantImages, bool checkBlink = false);

    // Ends the reader, within a second.
    void stop();

private:
    struct Impl;
    explicit Camera(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo_check::camera

#endif
