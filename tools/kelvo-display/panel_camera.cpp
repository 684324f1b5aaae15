#include "tools/kelvo-display/panel_camera.h"

#include "sim/camera/camera_feed.h"
#include "sim/view/camera_stream_server.h"

#include <opencv2/core.hpp>

namespace kelvo_display {
namespace {

class StreamingCamera final : public PanelCamera {
public:
    StreamingCamera(const Options& options, std::chrono::steady_clock::time_point origin)
        : server_(*options.camera),
          feed_(options.photo, options.panelFaults, options.cameraTiming, origin,
                {[this](auto until) { return server_.awaitViewers(until); }, [this] { server_.wake(); },
                 [this](sim::camera::CameraFeed::Jpeg jpeg) { server_.publish(std::move(jpeg)); }}) {}

    std::string place() const override { return server_.place(); }
    void show(const sim::display::Framebuffer& screen, const sim::display::CursorView& cursor,
              sim::Nanos now) override {
        feed_.show(screen, cursor, now);
    }

private:
    sim::view::CameraStreamServer server_;
    sim::camera::CameraFeed feed_;  // stopped before the server ends
};

}  // namespace

bool panelCameraBuilt() { return true; }
const char* const kPanelCameraMissing = "";

std::unique_ptr<PanelCamera> startPanelCamera(const Options& options, std::chrono::steady_clock::time_point origin) {
    // One thread renders: the camera costs at most one core however large
    // its photos, and its frame rate bounds that.
    cv::setNumThreads(1);
    return std::make_unique<StreamingCamera>(options, origin);
}

}  // namespace kelvo_display
