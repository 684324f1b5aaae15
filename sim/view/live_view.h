// The live view (and a camera's stream, camera_stream.h) as the programs
// hold it.  The server itself (live_view_server.h,
// over Debian's cpp-httplib, which comes built with a TLS library) lives in a
// module of its own that is loaded the first time a program opens a view: a
// program that serves no view, or one that has not opened it yet, loads
// neither the web library nor TLS.
//
// What the module is found as: beside a program run from its build folder, the
// module that folder built; an installed program's ../lib/zadevazad/modules/ one.
// Nothing else is looked at, so a file planted elsewhere is never loaded.
#ifndef ZADEVAZAD_SIM_VIEW_LIVE_VIEW_H
#define ZADEVAZAD_SIM_VIEW_LIVE_VIEW_H

#include <chrono>
#include <memory>
#include <string>

#include "sim/display/cursor_view.h"
#include "sim/display/framebuffer.h"
#include "sim/view/view_address.h"

namespace sim {
class NoticeSink;
}

namespace sim::view {

// What LiveViewServer offers its holder (see live_view_server.h).
class LiveView {
public:
    virtual ~LiveView() = default;
    virtual std::string url() const = 0;
    virtual std::string place() const = 0;
    virtual std::string placeWithin(std::chrono::milliseconds limit) const = 0;
    // `caption`: what the page says above the picture (the step shown, and
    // the question asked of it); none when empty.
    virtual void show(const display::Framebuffer& picture, const display::CursorView& cursor, int cursorMode,
                      const std::string& caption = std::string()) = 0;

    // A view listening at `address` at once.  Throws std::runtime_error
    // saying what failed: the address, or the module that could not be loaded.
    static std::unique_ptr<LiveView> listen(const ViewAddress& address);
    // For a far end, whose thread must not wait (see startLiveView in
    // live_view_server.h); null, said on standard error naming `setting`,
    // when the address is malformed or the module cannot be loaded.
    static std::unique_ptr<LiveView> start(const std::string& setting, const std::string& address,
                                           bool announce = true);
};

// Between the loader and the module, which the same build makes: the
// entry points' C names and the version of this interface, checked on load.
inline constexpr int kLiveViewModuleAbi = 3;
inline constexpr const char* kLiveViewModuleAbiSymbol = "zadevazad_view_abi";
inline constexpr const char* kLiveViewModuleListenSymbol = "zadevazad_view_listen";
inline constexpr const char* kLiveViewModuleStartSymbol = "zadevazad_view_start";
inline constexpr const char* kCameraStreamModuleListenSymbol = "zadevazad_camera_stream_listen";
// The module's messages go through the program's notices (base/notice_sink.h).
inline constexpr const char* kLiveViewModuleNoticesSymbol = "zadevazad_view_use_notices";
using LiveViewModuleAbi = int (*)();
using LiveViewModuleNotices = void (*)(NoticeSink& programs);
// Null with `error` set when the view cannot listen.
using LiveViewModuleListen = LiveView* (*)(const ViewAddress& address, std::string& error);
using LiveViewModuleStart = LiveView* (*)(const std::string& setting, const std::string& address, bool announce);
class CameraStream;
using CameraStreamModuleListen = CameraStream* (*)(const ViewAddress& address, std::string& error);

}  // namespace sim::view

#endif
