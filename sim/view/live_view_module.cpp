// The module's side of live_view.h: the live view server behind the
// interface that the programs hold.
#include <exception>

#include "base/notice_sink.h"
#include "sim/view/camera_stream_server.h"
#include "sim/view/live_view.h"
#include "sim/view/live_view_server.h"

namespace sim::view {
namespace {

// Passes each call on to the LiveViewServer it owns. The server is held by pointer because
// startLiveView() hands one over as a unique_ptr, and a LiveViewServer can be neither copied nor
// moved.
class ServedView final : public LiveView {
public:
    explicit ServedView(std::unique_ptr<LiveViewServer> server) : server_(std::move(server)) {}
    std::string url() const override { return server_->url(); }
    std::string place() const override { return server_->place(); }
    std::string placeWithin(std::chrono::milliseconds limit) const override { return server_->placeWithin(limit); }
    void show(const display::Framebuffer& picture, const display::CursorView& cursor, int cursorMode,
              const std::string& caption) override {
        server_->show(picture, cursor, cursorMode, caption);
    }

private:
    const std::unique_ptr<LiveViewServer> server_;
};

// Builds its server in place from the address. If that constructor throws, no object comes into
// being and the exception reaches the entry point below, which turns it into null.
class ServedCameraStream final : public CameraStream {
public:
    explicit ServedCameraStream(const ViewAddress& address) : server_(address) {}
    std::string streamUrl() const override { return server_.streamUrl(); }
    std::string place() const override { return server_.place(); }
    bool awaitViewers(Clock::time_point until) override { return server_.awaitViewers(until); }
    void wake() override { server_.wake(); }
    void publish(Jpeg jpeg) override { server_.publish(std::move(jpeg)); }

private:
    CameraStreamServer server_;
};

}  // namespace
}  // namespace sim::view

// C linkage keeps the names exactly as the loader passes them to dlsym(), and default visibility
// exports them even where the build hides symbols.
#define ZAD_VIEW_EXPORT extern "C" __attribute__((visibility("default")))

// The loader calls this before any other entry point and gives the module up unless the number
// equals its own, so a change to the shared interfaces needs a new kLiveViewModuleAbi.
ZAD_VIEW_EXPORT int zadevazad_view_abi() { return sim::view::kLiveViewModuleAbi; }

ZAD_VIEW_EXPORT void zadevazad_view_use_notices(sim::NoticeSink& programs) { sim::useNoticesOf(programs); }

// The caller owns the result. An exception from the server's constructor stops here and crosses as
// null and its text, which LiveView::listen() throws again as std::runtime_error.
ZAD_VIEW_EXPORT sim::view::LiveView* zadevazad_view_listen(const sim::view::ViewAddress& address, std::string& error) {
    try {
        return new sim::view::ServedView(std::make_unique<sim::view::LiveViewServer>(address));
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

ZAD_VIEW_EXPORT sim::view::LiveView* zadevazad_view_start(const std::string& setting, const std::string& address,
                                                          bool announce) {
    std::unique_ptr<sim::view::LiveViewServer> server = sim::view::startLiveView(setting, address, announce);
    // Null here means that the address was malformed. A failure to bind comes later, on the view's
    // own thread, so the caller then holds a view whose url() stays empty.
    return server ? new sim::view::ServedView(std::move(server)) : nullptr;
}

ZAD_VIEW_EXPORT sim::view::CameraStream* zadevazad_camera_stream_listen(const sim::view::ViewAddress& address,
                                                                        std::string& error) {
    try {
        return new sim::view::ServedCameraStream(address);
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}
