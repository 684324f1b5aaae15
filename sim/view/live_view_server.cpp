#include "sim/view/live_view_server.h"

#include "base/notice_sink.h"
#include "sim/view/screen_png.h"
#include "sim/view/view_frame.h"
#include "sim/view/view_http_server.h"
#include "sim/view/view_page.h"
#include "sim/view/worker_pool.h"
#include "base/name_lookup.h"
#include "base/visible_text.h"
#include "base/start_thread.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace sim::view {
namespace {

using Clock = std::chrono::steady_clock;

// Workers beyond the streams' own, for the page, the picture and a request
// turned away; and how many accepted connections may wait for one.
constexpr std::size_t kSpareWorkers = 3;
constexpr std::size_t kWaitingConnections = 16;
// A view ended right after it started still says where it was, or why not,
// when its host name is found at once (an address, or /etc/hosts); a name
// server that does not answer is not waited for beyond this.
constexpr auto kLookupGrace = std::chrono::milliseconds(100);
// Tells the browser how soon to reconnect after the stream ended.
constexpr std::string_view kStreamHello = "retry: 1000\n\n";
constexpr std::string_view kStreamHeartbeatComment = ":\n\n";
// Frame 0 is the blank stand-in before the first show(): a stream waits
// for the display's own state instead.
constexpr uint64_t kNothingSent = 0;

}  // namespace

class LiveViewServer::Impl {
public:
    Impl();
    ~Impl();

    // Binds now; throws saying why it cannot.
    void listen(const ViewAddress& address);
    // Binds on the view's own thread, for a caller that must not wait for
    // a name lookup; a failure goes to standard error, naming `setting`,
    // and so does the address when `announce`.
    void listenInBackground(const std::string& setting, const ViewAddress& address, bool announce);
    std::string placeWithin(std::chrono::milliseconds limit);
    void settleBinding();

    std::string url();
    std::string place();
    void show(const display::Framebuffer& picture, const display::CursorView& cursor, int cursorMode,
              std::string_view caption);

private:
    struct StreamState {
        bool helloSent = false;
        uint64_t sentSequence = kNothingSent;
        Clock::time_point lastSent{};
    };

    void addRoutes();
    // Throws saying why it cannot bind; false when the view ended first.
    bool bind(const ViewAddress& address);
    ViewFrame latest();
    bool pump(StreamState& state, httplib::DataSink& sink);
    void endListening();

    ViewHttpServer server_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> streams_{0};
    std::atomic<bool> listenDone_{false};

    std::mutex mutex_;
    std::condition_variable changed_;  // a new frame, or stopping
    std::condition_variable stopped_;  // stopping only
    ViewFrame latest_;                 // under mutex_
    std::string url_;                  // under mutex_; empty until bound
    std::string place_;                // under mutex_: url_ and who can reach it
    bool bindingSettled_ = false;      // under mutex_: bound, or given up
    std::condition_variable bindingSettled_cv_;

    // The caller of show() only.
    bool shownAny_ = false;
    uint64_t shownChanges_ = 0;
    display::CursorView shownCursor_{};
    int shownMode_ = 0;
    std::string shownCaption_;

    NameLookup lookup_;  // of the address to listen on
    std::thread listenThread_;
};

LiveViewServer::Impl::Impl() {
    server_.new_task_queue = [this] {
        return new WorkerPool(std::size_t(kMaxStreams) + kSpareWorkers, kWaitingConnections, stopping_);
    };
    addRoutes();
}

bool LiveViewServer::Impl::bind(const ViewAddress& address) {
    const auto bound = server_.bindTo(address, lookup_);
    if (!bound) return false;  // the view ended first
    std::lock_guard lock(mutex_);
    url_ = bound->url;
    place_ = bound->place;
    return true;
}

void LiveViewServer::Impl::listen(const ViewAddress& address) {
    if (!bind(address)) return;
    listenThread_ = startThread("view listener", [this] {
        server_.listen_after_bind();
        listenDone_ = true;
    });
}

void LiveViewServer::Impl::listenInBackground(const std::string& setting, const ViewAddress& address,
                                              bool announce) {
    listenThread_ = startThread("view listener", [this, setting, address, announce] {
        try {
            if (!bind(address)) {
                settleBinding();
                listenDone_ = true;
                return;
            }
        } catch (const std::exception& e) {
            sim::notice("%s: %s; no live view\n", setting.c_str(), visibleText(e.what()).c_str());
            settleBinding();
            listenDone_ = true;
            return;
        }
        if (announce) sim::notice("%s: the display's screen live at %s\n", setting.c_str(), place().c_str());
        settleBinding();
        server_.listen_after_bind();
        listenDone_ = true;
    });
}

void LiveViewServer::Impl::settleBinding() {
    {
        std::lock_guard lock(mutex_);
        bindingSettled_ = true;
    }
    bindingSettled_cv_.notify_all();
}

std::string LiveViewServer::Impl::placeWithin(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    bindingSettled_cv_.wait_for(lock, limit, [this] { return bindingSettled_; });
    return place_;
}

std::string LiveViewServer::Impl::url() {
    std::lock_guard lock(mutex_);
    return url_;
}

std::string LiveViewServer::Impl::place() {
    std::lock_guard lock(mutex_);
    return place_;
}

LiveViewServer::Impl::~Impl() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    stopped_.notify_all();
    lookup_.callOff(kLookupGrace);
    server_.closeConnections();
    endListening();
    if (listenThread_.joinable()) listenThread_.join();
}

void LiveViewServer::Impl::endListening() {
    if (listenThread_.joinable()) server_.stopListening(listenDone_);  // else never started: it could not bind
}

void LiveViewServer::Impl::show(const display::Framebuffer& picture, const display::CursorView& cursor,
                                int cursorMode, std::string_view caption) {
    if (shownAny_ && picture.changeCount() == shownChanges_ && sameCursor(cursor, shownCursor_) &&
        cursorMode == shownMode_ && caption == shownCaption_)
        return;
    shownAny_ = true;
    shownChanges_ = picture.changeCount();
    shownCursor_ = cursor;
    shownMode_ = cursorMode;
    if (caption != shownCaption_) shownCaption_ = caption;
    {
        std::lock_guard lock(mutex_);
        latest_.picture = picture;
        latest_.cursor = cursor;
        latest_.cursorMode = cursorMode;
        if (latest_.caption != caption) latest_.caption = caption;
        ++latest_.sequence;
    }
    changed_.notify_all();
}

ViewFrame LiveViewServer::Impl::latest() {
    std::lock_guard lock(mutex_);
    return latest_;
}

void LiveViewServer::Impl::addRoutes() {
    server_.Get("/", [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(renderViewPage(frameJson(latest())), "text/html; charset=utf-8");
    });
    server_.Get("/screen.png", [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        const std::string png = encodeScreenPng(latest().picture);
        if (png.empty()) {
            res.status = 500;
            res.set_content("the picture could not be encoded\n", "text/plain");
            return;
        }
        res.set_content(png, "image/png");
    });
    server_.Get("/stream", [this](const httplib::Request&, httplib::Response& res) {
        if (streams_.fetch_add(1) >= kMaxStreams) {
            streams_.fetch_sub(1);
            res.status = 503;
            res.set_content("at most " + std::to_string(kMaxStreams) + " live views at a time\n", "text/plain");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, state = StreamState{}](std::size_t, httplib::DataSink& sink) mutable { return pump(state, sink); },
            [this](bool) { streams_.fetch_sub(1); });
    });
}

// One call sends one thing: the greeting, the newest frame once there is a
// new one (never sooner than kMinFrameInterval after the last), or a
// heartbeat.  Returning false ends the stream.
bool LiveViewServer::Impl::pump(StreamState& state, httplib::DataSink& sink) {
    if (!state.helloSent) {
        state.helloSent = true;
        return sink.write(kStreamHello.data(), kStreamHello.size());
    }
    ViewFrame frame;
    {
        std::unique_lock lock(mutex_);
        if (state.sentSequence != kNothingSent)
            stopped_.wait_until(lock, state.lastSent + kMinFrameInterval, [this] { return stopping_.load(); });
        // A browser that closed the page only shows as a hang-up on its
        // socket: looked for while there is nothing to send, so that its
        // place is free again within a second.
        const auto heartbeatDue = Clock::now() + kStreamHeartbeat;
        while (!stopping_ && latest_.sequence == state.sentSequence && Clock::now() < heartbeatDue) {
            changed_.wait_for(lock, kStreamHangUpCheck);
            if (!sink.is_writable()) return false;
        }
        if (stopping_) return false;
        if (latest_.sequence == state.sentSequence) {
            lock.unlock();
            return sink.write(kStreamHeartbeatComment.data(), kStreamHeartbeatComment.size());
        }
        frame = latest_;
    }
    state.sentSequence = frame.sequence;
    state.lastSent = Clock::now();
    const std::string event = frameEvent(frame);
    return sink.write(event.data(), event.size());
}

LiveViewServer::LiveViewServer() : impl_(std::make_unique<Impl>()) {}
LiveViewServer::LiveViewServer(const ViewAddress& address) : LiveViewServer() { impl_->listen(address); }
LiveViewServer::~LiveViewServer() = default;
std::string LiveViewServer::url() const { return impl_->url(); }
std::string LiveViewServer::place() const { return impl_->place(); }
std::string LiveViewServer::placeWithin(std::chrono::milliseconds limit) const { return impl_->placeWithin(limit); }
void LiveViewServer::show(const display::Framebuffer& picture, const display::CursorView& cursor, int cursorMode,
                          std::string_view caption) {
    impl_->show(picture, cursor, cursorMode, caption);
}

std::unique_ptr<LiveViewServer> startLiveView(const std::string& setting, const std::string& address, bool announce) {
    std::string error;
    const auto parsed = parseViewAddress(address, &error);
    if (!parsed) {
        sim::notice("%s: %s; no live view\n", setting.c_str(), visibleText(error).c_str());
        return nullptr;
    }
    std::unique_ptr<LiveViewServer> server(new LiveViewServer());
    server->impl_->listenInBackground(setting, *parsed, announce);
    return server;
}

}  // namespace sim::view
