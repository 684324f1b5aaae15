// Serves a camera's photos as IP cameras do, over HTTP:
//   /stream.mjpg  multipart/x-mixed-replace, one JPEG per part, each part
//                 with its Content-Type and Content-Length
//   /frame.jpg    the next photo alone
//   /             a page that shows the stream
//
// The camera itself is elsewhere (sim/camera/camera_feed.h): it waits for
// viewers with awaitViewers(), so that nothing is rendered while nobody
// watches, and hands over each photo with publish().  A stream gets the
// newest photo each time it is ready for one, so a slow reader misses
// photos instead of piling them up; one that reads nothing at all is let
// go when a write makes no progress for ViewHttpServer::kLimits.writeTime.
// At most kMaxStreams streams at a time; one more is turned away at once.
//
// Every request is bounded and checked as the live view's are
// (view_http_server.h, request_rules.h): reads only, a bounded head, and
// only requests that name this server in Host.
#ifndef ZADEVAZAD_SIM_VIEW_CAMERA_STREAM_SERVER_H
#define ZADEVAZAD_SIM_VIEW_CAMERA_STREAM_SERVER_H

#include "sim/view/view_address.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sim::view {

using Jpeg = std::shared_ptr<const std::vector<uint8_t>>;

class CameraStreamServer {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kMaxStreams = 4;
    static constexpr std::string_view kStreamPath = "/stream.mjpg";
    static constexpr std::string_view kFramePath = "/frame.jpg";
    static constexpr std::string_view kBoundary = "kelvoframe";
    // How long /frame.jpg waits for the camera's next photo.
    static constexpr std::chrono::seconds kFrameWait{2};
    // How often a stream waiting for a photo looks whether its client
    // hung up, to give its place to the next.
    static constexpr std::chrono::milliseconds kHangUpCheck{250};

    // Listens at once.  Throws std::runtime_error saying what failed (an
    // address that does not resolve, a port in use).
    explicit CameraStreamServer(const ViewAddress& address);
    // Ends the streams, shuts every connection down and joins every thread,
    // whatever the clients are doing.
    ~CameraStreamServer();
    CameraStreamServer(const CameraStreamServer&) = delete;
    CameraStreamServer& operator=(const CameraStreamServer&) = delete;

    // http://HOST:PORT/stream.mjpg with the port actually bound.
    std::string streamUrl() const;
    // The same as it is announced: for one that other machines can reach,
    // followed by plain words saying so (see describeViewPlace()).
    std::string place() const;

    // The camera's side.  Waits until someone wants a photo (true), or
    // until `until`, the server's end or wake() (false when nobody does).
    bool awaitViewers(Clock::time_point until);
    // Lets a wait in awaitViewers() return now.
    void wake();
    // The newest photo; every viewer waiting gets it.
    void publish(Jpeg jpeg);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim::view

#endif
