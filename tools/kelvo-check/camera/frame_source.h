// The camera's frames as they come: a reader thread drains the source all
// the time and keeps the newest few frames, each with its arrival time on the
// steady clock, so that a picture's photo can be chosen by when it arrived
// however slowly the check looks.
//
// Sources: an MJPEG stream over HTTP (http://..., read by the stream's own
// bounded reader: FFmpeg holds a part whole however large the server makes
// it), and anything else OpenCV's VideoCapture opens: a V4L2 device
// (/dev/video0, or its number), an RTSP URL, an HTTP URL that serves no
// MJPEG.  On a V4L2 device exposure, gain, focus and white balance are fixed
// once the first frames have come.
//
// Bounded whatever the source sends: frames larger than maxWidth x maxHeight
// are refused (a JPEG by its header, before it is decoded), a stream's parts
// by their size, the frames kept by count and bytes, the rate read by
// maxRate (the rest waits in the kernel).  A source that cannot be opened
// fails open() with a message naming it; one that stops sending is said
// once per silence; stop() ends the reader within a second (a reader stuck
// inside a library call is left to end on its own, holding only its own
// state).
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_FRAME_SOURCE_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_FRAME_SOURCE_H

#include "tools/kelvo-check/camera/frame.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvo_check::camera {

struct FrameSourceOptions {
    std::chrono::milliseconds openLimit{5000};  // to the first frame
    std::chrono::milliseconds silence{2000};    // no frame for this long is said
    int maxWidth = 4096;
    int maxHeight = 4096;
    std::size_t maxJpegBytes = 16 * 1024 * 1024;
    std::size_t keptFrames = 8;
    std::size_t keptBytes = 64 * 1024 * 1024;
    double maxRate = 120;  // frames a second
    // A V4L2 device is asked for this size (it gives the nearest it has).
    int deviceWidth = 1920;
    int deviceHeight = 1080;
};

class FrameSource {
public:
    struct Shared;

    // Opens `source` and waits for its first frame (at most openLimit, or
    // until `stopFd` (-1: none) becomes readable).  Null, with `error` saying
    // why and naming the source, when it fails.
    static std::unique_ptr<FrameSource> open(const std::string& source, const FrameSourceOptions& options,
                                             int stopFd, std::string& error);
    ~FrameSource();
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    // The oldest frame kept that arrived at or after `after` and is numbered
    // above `afterNumber`, waiting for one until `deadline` or the stop.
    enum class Wait : uint8_t { kFrame, kTimeout, kStopped };
    Wait next(Clock::time_point after, uint64_t afterNumber, Clock::time_point deadline, Frame& frame);
    std::optional<Frame> newest() const;

    // What happened since the last call, each said once: a silence, a
    // connection lost and made again, frames refused.
    std::vector<std::string> takeNotices();
    // No frame for `silence`.
    bool silent() const;

    // "http://127.0.0.1:8080/stream (MJPEG over HTTP, 1920x1080)"
    std::string description() const;
    const std::string& source() const { return source_; }
    // The fixed controls of a V4L2 device, one line each ("exposure 156
    // (manual; was automatic)"); empty for other sources.
    std::vector<std::string> settings() const;

    // Ends the reader, within a second.
    void stop();

private:
    FrameSource(std::string source, std::shared_ptr<Shared> shared, int stopFd);

    const std::string source_;
    std::shared_ptr<Shared> shared_;
    const int stopFd_;
};

}  // namespace kelvo_check::camera

#endif
