// A camera's MJPEG stream as the programs hold it (the server itself,
// camera_stream_server.h, is in the view's module with the web library: see
// live_view.h).  The camera waits for viewers with awaitViewers(), so that
// nothing is rendered while nobody watches, and hands over each photo with
// publish().
#ifndef ZADEVAZAD_SIM_VIEW_CAMERA_STREAM_H
#define ZADEVAZAD_SIM_VIEW_CAMERA_STREAM_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/view/view_address.h"

namespace sim::view {

using Jpeg = std::shared_ptr<const std::vector<uint8_t>>;

class CameraStream {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~CameraStream() = default;
    // http://HOST:PORT/stream.mjpg with the port actually bound.
    virtual std::string streamUrl() const = 0;
    // The same as it is announced (see describeViewPlace()).
    virtual std::string place() const = 0;
    // Waits until someone wants a photo (true), or until `until`, the
    // server's end or wake() (false when nobody does).
    virtual bool awaitViewers(Clock::time_point until) = 0;
    // Lets a wait in awaitViewers() return now.
    virtual void wake() = 0;
    // The newest photo; every viewer waiting gets it.
    virtual void publish(Jpeg jpeg) = 0;

    // A stream listening at `address` at once.  Throws std::runtime_error
    // saying what failed: the address, or the module that could not be loaded.
    static std::unique_ptr<CameraStream> listen(const ViewAddress& address);
};

}  // namespace sim::view

#endif
