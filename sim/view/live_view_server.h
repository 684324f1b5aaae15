// Serves the display's screen live to web browsers:
//   /            the page: the screen in LCD colours, scaled to the window
//   /stream      server-sent events, one "frame" event per change (see view_frame.h)
//   /screen.png  the picture memory as a PNG
//
// Whoever owns the display hands over its state with show(); that copies a
// few kilobytes under a short lock and returns, so it suits a thread that
// must not wait (the line clock).  The server's own threads do the rest:
// a fixed number of workers, at most kMaxStreams streams, and each stream
// sends only the newest frame, at most one every kMinFrameInterval.
//
// It serves reads only, to requests that name it in Host, and bounds every
// request (see view_http_server.h): a web page on another name, a large or
// endless request, or a client that stalls costs it neither memory nor its end.
#ifndef ZADEVAZAD_SIM_VIEW_LIVE_VIEW_SERVER_H
#define ZADEVAZAD_SIM_VIEW_LIVE_VIEW_SERVER_H

#include "sim/display/cursor_view.h"
#include "sim/display/framebuffer.h"
#include "sim/view/view_address.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace sim::view {

class LiveViewServer {
public:
    static constexpr int kMaxStreams = 8;
    static constexpr std::chrono::milliseconds kMinFrameInterval{40};
    // A stream with nothing new sends a comment this often, which keeps
    // proxies from closing it and finds a browser that vanished without closing.
    static constexpr std::chrono::seconds kStreamHeartbeat{10};
    // How often a stream with nothing to send looks whether its browser
    // closed it, to give its place to the next.
    static constexpr std::chrono::milliseconds kStreamHangUpCheck{500};

    // Listens at once.  Throws std::runtime_error saying what failed (an
    // address that does not resolve, a port in use).
    explicit LiveViewServer(const ViewAddress& address);
    // Ends the streams, shuts every connection down and joins every thread,
    // whatever the clients are doing: it takes a few milliseconds.
    ~LiveViewServer();
    LiveViewServer(const LiveViewServer&) = delete;
    LiveViewServer& operator=(const LiveViewServer&) = delete;

    // http://HOST:PORT/ with the port actually bound; empty until then.
    std::string url() const;
    // The URL as the view is announced: for one that other machines can
    // reach, followed by plain words saying so (see describeViewPlace()).
    std::string place() const;
    // The same once the view has bound or given up, waiting at most `limit`.
    std::string placeWithin(std::chrono::milliseconds limit) const;

    // The display's current state, and what it is shown for (said beside
    // the picture; one line of UTF-8).  Call from one thread at a time;
    // returns at once, and costs next to nothing when nothing changed since
    // the last call (nor allocates, without a caption).
    void show(const display::Framebuffer& picture, const display::CursorView& cursor, int cursorMode,
              std::string_view caption = {});

private:
    LiveViewServer();
    friend std::unique_ptr<LiveViewServer> startLiveView(const std::string&, const std::string&, bool);

    class Impl;
    std::unique_ptr<Impl> impl_;
};

// For a far end, whose thread must not wait: starts the view at `address`
// ("[HOST:]PORT") and returns at once; the view resolves and binds on its
// own thread.  Standard error tells, naming `setting`, why there is none,
// and where the view is when `announce` (otherwise the caller says it, with
// placeWithin()).  Null when the address is malformed.
std::unique_ptr<LiveViewServer> startLiveView(const std::string& setting, const std::string& address,
                                              bool announce = true);

}  // namespace sim::view

#endif
