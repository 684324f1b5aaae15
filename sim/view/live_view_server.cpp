#include "sim/view/live_view_server.h"

#include "sim/view/screen_png.h"
#include "sim/view/view_frame.h"
#include "sim/view/view_page.h"
#include "sim/view/worker_pool.h"
#include "sim/threads/start_thread.h"

#include <httplib.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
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
// Short, because an idle or stalled connection holds a worker and the end
// of the view waits for it: at most about two seconds, with a browser that
// stopped reading.
constexpr time_t kKeepAliveSeconds = 1;
constexpr time_t kReadTimeoutSeconds = 1;
constexpr time_t kWriteTimeoutSeconds = 2;
constexpr auto kStartPoll = std::chrono::milliseconds(1);
// Tells the browser how soon to reconnect after the stream ended.
constexpr std::string_view kStreamHello = "retry: 1000\n\n";
constexpr std::string_view kStreamHeartbeatComment = ":\n\n";
// Frame 0 is the blank stand-in before the first show(): a stream waits
// for the display's own state instead.
constexpr uint64_t kNothingSent = 0;

void reuseAddressOnly(int fd) {
    // Not SO_REUSEPORT (cpp-httplib's default): with it a second server
    // could share a port that is in use instead of being told so.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

std::string hostForUrl(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

void checkHostResolves(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(host.c_str(), "0", &hints, &found); rc != 0)
        throw std::runtime_error("cannot resolve " + host + ": " + gai_strerror(rc));
    freeaddrinfo(found);
}

}  // namespace

class LiveViewServer::Impl {
public:
    Impl();
    ~Impl();

    // Binds now; throws saying why it cannot.
    void listen(const ViewAddress& address);
    // Binds on the view's own thread, for a caller that must not wait for
    // a name lookup; the outcome goes to standard error, naming `setting`.
    void listenInBackground(const std::string& setting, const ViewAddress& address);

    std::string url();
    void show(const display::Framebuffer& picture, const display::CursorView& cursor, int cursorMode);

private:
    struct StreamState {
        bool helloSent = false;
        uint64_t sentSequence = kNothingSent;
        Clock::time_point lastSent{};
    };

    void addRoutes();
    void bind(const ViewAddress& address);
    ViewFrame latest();
    bool pump(StreamState& state, httplib::DataSink& sink);
    void endListening();

    httplib::Server server_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> streams_{0};
    std::atomic<bool> listenDone_{false};

    std::mutex mutex_;
    std::condition_variable changed_;  // a new frame, or stopping
    std::condition_variable stopped_;  // stopping only
    ViewFrame latest_;                 // under mutex_
    std::string url_;                  // under mutex_; empty until bound

    // The caller of show() only.
    bool shownAny_ = false;
    uint64_t shownChanges_ = 0;
    display::CursorView shownCursor_{};
    int shownMode_ = 0;

    std::thread listenThread_;
};

LiveViewServer::Impl::Impl() {
    server_.new_task_queue = [this] {
        return new WorkerPool(std::size_t(kMaxStreams) + kSpareWorkers, kWaitingConnections, stopping_);
    };
    server_.set_socket_options(reuseAddressOnly);
    server_.set_keep_alive_timeout(kKeepAliveSeconds);
    server_.set_read_timeout(kReadTimeoutSeconds, 0);
    server_.set_write_timeout(kWriteTimeoutSeconds, 0);
    server_.set_tcp_nodelay(true);
    addRoutes();
}

void LiveViewServer::Impl::bind(const ViewAddress& address) {
    checkHostResolves(address.host);
    errno = 0;
    int port = address.port;
    const bool bound = port == 0 ? (port = server_.bind_to_any_port(address.host)) > 0
                                 : server_.bind_to_port(address.host, port);
    if (!bound) {
        const std::string why = errno != 0 ? std::strerror(errno) : "the address is not available";
        throw std::runtime_error("cannot listen on " + hostForUrl(address.host) + ":" +
                                 std::to_string(address.port) + ": " + why);
    }
    std::lock_guard lock(mutex_);
    url_ = "http://" + hostForUrl(address.host) + ":" + std::to_string(port) + "/";
}

void LiveViewServer::Impl::listen(const ViewAddress& address) {
    bind(address);
    listenThread_ = startThread("view listener", [this] {
        server_.listen_after_bind();
        listenDone_ = true;
    });
}

void LiveViewServer::Impl::listenInBackground(const std::string& setting, const ViewAddress& address) {
    listenThread_ = startThread("view listener", [this, setting, address] {
        try {
            bind(address);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s; no live view\n", setting.c_str(), e.what());
            listenDone_ = true;
            return;
        }
        std::fprintf(stderr, "%s: the display's screen live at %s\n", setting.c_str(), url().c_str());
        server_.listen_after_bind();
        listenDone_ = true;
    });
}

std::string LiveViewServer::Impl::url() {
    std::lock_guard lock(mutex_);
    return url_;
}

LiveViewServer::Impl::~Impl() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    stopped_.notify_all();
    endListening();
    if (listenThread_.joinable()) listenThread_.join();
}

// stop() only acts on a server that is already listening, so a view that
// ends right after it started waits the moment until it is (or until its
// thread found that it cannot listen).
void LiveViewServer::Impl::endListening() {
    if (!listenThread_.joinable()) return;  // never started: it could not bind
    while (!listenDone_) {
        if (server_.is_running()) {
            server_.stop();
            return;
        }
        std::this_thread::sleep_for(kStartPoll);
    }
}

void LiveViewServer::Impl::show(const display::Framebuffer& picture, const display::CursorView& cursor,
                                int cursorMode) {
    if (shownAny_ && picture.changeCount() == shownChanges_ && sameCursor(cursor, shownCursor_) &&
        cursorMode == shownMode_)
        return;
    shownAny_ = true;
    shownChanges_ = picture.changeCount();
    shownCursor_ = cursor;
    shownMode_ = cursorMode;
    {
        std::lock_guard lock(mutex_);
        latest_.picture = picture;
        latest_.cursor = cursor;
        latest_.cursorMode = cursorMode;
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
        changed_.wait_for(lock, kStreamHeartbeat,
                          [&] { return stopping_.load() || latest_.sequence != state.sentSequence; });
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
void LiveViewServer::show(const display::Framebuffer& picture, const display::CursorView& cursor, int cursorMode) {
    impl_->show(picture, cursor, cursorMode);
}

std::unique_ptr<LiveViewServer> startLiveView(const std::string& setting, const std::string& address) {
    std::string error;
    const auto parsed = parseViewAddress(address, &error);
    if (!parsed) {
        std::fprintf(stderr, "%s: %s; no live view\n", setting.c_str(), error.c_str());
        return nullptr;
    }
    std::unique_ptr<LiveViewServer> server(new LiveViewServer());
    server->impl_->listenInBackground(setting, *parsed);
    return server;
}

}  // namespace sim::view
