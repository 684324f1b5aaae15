/*
 * Builds each port's far end as a chain of LineEnd objects, where every wrapper owns the one
 * inside it. farEndOnFirstUse hands back an OpeningEnd at once, with the trace around it if there
 * is one; the callback it holds later runs makeFarEnd, which picks the end by kind and leaves the
 * display to makeBuiltInDisplay. The live view's address travels back through livePlace, so that
 * one notice can name both.
 */
#include "sim/setup/far_ends.h"

#include <cstdio>

#include "base/notice_sink.h"
#include "sim/line/device_end.h"
#include "sim/line/display_end.h"
#include "sim/line/null_end.h"
#include "sim/line/opening_end.h"
#include "sim/line/picture_end.h"
#include "sim/line/rfc2217_end.h"
#include "sim/line/tcp_end.h"
#include "sim/line/trace_end.h"
#include "sim/setup/live_view_end.h"
#include "sim/view/live_view.h"

namespace sim {

namespace {

// How long the opening thread waits for the live view's address before it
// names the far end without it (the view then says where it is itself).
constexpr std::chrono::seconds kViewAddressWait{1};

}  // namespace

std::unique_ptr<LineEnd> makeBuiltInDisplay(const DisplayEndOptions& options, std::string* livePlace) {
    auto display = std::make_unique<DisplayEnd>(options.display);
    // Taken before the move below: the display stays where it is on the heap, so the reference
    // holds as long as the chain that owns it.
    const display::Display& screen = display->display();
    std::unique_ptr<LineEnd> end = std::move(display);
    if (!options.picture.path.empty())
        end = std::make_unique<PictureEnd>(std::move(end), screen, options.picture, options.pictureSetting);
    if (!options.viewAddress.empty()) {
        // A view that does not start leaves the chain as it was, and the display still works
        // without it.
        if (auto view = view::LiveView::start(options.viewSetting, options.viewAddress, livePlace == nullptr)) {
            // Must come before the next line, which gives the view away.
            if (livePlace) *livePlace = view->placeWithin(kViewAddressWait);
            end = std::make_unique<LiveViewEnd>(std::move(end), screen, std::move(view));
        }
    }
    return end;
}

std::unique_ptr<LineEnd> makeFarEnd(const std::string& variable, const FarEndSetting& setting, bool interactive,
                                    std::string* livePlace) {
    switch (setting.kind) {
        case FarEndSetting::Kind::kNone:
            return nullptr;
        case FarEndSetting::Kind::kNull:
            return std::make_unique<NullEnd>();
        case FarEndSetting::Kind::kTcp:
            return std::make_unique<TcpEnd>(variable, setting.host, setting.port);
        case FarEndSetting::Kind::kRfc2217:
            return std::make_unique<Rfc2217End>(variable, setting.host, setting.port);
        case FarEndSetting::Kind::kDevice:
            return std::make_unique<DeviceEnd>(variable, setting.path);
        case FarEndSetting::Kind::kInvalid:
            sim::notice("%s: %s; the line leads nowhere\n", variable.c_str(), setting.problem.c_str());
            // Not null, which stands for kNone: the port keeps a far end, only a silent one.
            return std::make_unique<NullEnd>();
        case FarEndSetting::Kind::kDisplay:
            break;
    }
    return makeBuiltInDisplay(displayEndOptionsFromEnvironment(interactive), livePlace);
}

std::unique_ptr<LineEnd> farEndOnFirstUse(const std::string& port, const std::string& variable,
                                          const FarEndSetting& setting, std::shared_ptr<TraceLog> trace,
                                          bool interactive) {
    // Captures copies, since the callback runs on another thread and may outlast this call's
    // reference arguments.
    std::unique_ptr<LineEnd> end = std::make_unique<OpeningEnd>(variable, [port, variable, setting, interactive] {
        std::string livePlace;
        std::unique_ptr<LineEnd> made = makeFarEnd(variable, setting, interactive, &livePlace);
        std::string named = describeFarEnd(setting);
        if (!livePlace.empty()) named += ", live at " + livePlace;
        sim::notice("%s: %s\n", port.c_str(), named.c_str());
        if (auto* device = dynamic_cast<DeviceEnd*>(made.get())) device->announceAs(port);
        return made;
    });
    // Outermost, so the trace is in place before the real end is made, whatever its kind.
    if (trace) end = std::make_unique<TraceEnd>(std::move(end), std::move(trace), port);
    return end;
}

}  // namespace sim
