#include "sim/view/camera_stream_server.h"

#include "sim/threads/start_thread.h"
#include "sim/view/host_lookup.h"
#include "sim/view/view_http_server.h"
#include "sim/view/worker_pool.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace sim::view {
namespace {

// Workers beyond the streams' own: for /frame.jpg, the page and a stream
// turned away; and how many accepted connections may wait for one.
constexpr std::size_t kSpareWorkers = 3;
constexpr std::size_t kWaitingConnections = 16;
// A server ended right after it started still says where it was when its
// host name is found at once; a name server that does not answer is not
// waited for beyond this.
constexpr auto kLookupGrace = std::chrono::milliseconds(100);

const std::string kPage =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>KELVO display camera</title>"
    "<style>body{margin:0;background:#222}img{display:block;max-width:100vw;max-height:100vh;margin:auto}</style>"
    "</head><body><img src=\"" +
    std::string(CameraStreamServer::kStreamPath) + "\" alt=\"the camera's stream\"></body></html>\n";

// A part's head; the photo follows it, then a line end.
std::string partHead(std::size_t size) {
    return "--" + std::string(CameraStreamServer::kBoundary) + "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
           std::to_string(size) + "\r\n\r\n";
}

}  // namespace

class CameraStreamServer::Impl {
public:
    Impl();
    ~Impl();

    void listen(const ViewAddress& address);
    std::string streamUrl() const;
    std::string place() const;
    bool awaitViewers(Clock::time_point until);
    void wake();
    void publish(Jpeg jpeg);

private:
    // A viewer waits for a photo later than the one it has: a stream from
    // the photo that was newest when it began, so a stale one from before is
    // never its first.
    struct Viewer {
        uint64_t seen = 0;
    };

    void addRoutes();
    // The next photo after `viewer`'s, or none when the server ends, the
    // time is up or `hungUp` says the client went away.
    Jpeg next(Viewer& viewer, Clock::time_point until, const std::function<bool()>& hungUp);
    void enter(Viewer& viewer);
    void leave();

    ViewHttpServer server_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> streams_{0};
    std::atomic<bool> listenDone_{false};

    std::mutex mutex_;
    std::condition_variable photoReady_;  // a new photo, or stopping
    std::condition_variable wanted_;      // a viewer came, woken, or stopping
    Jpeg latest_;                         // under mutex_
    uint64_t sequence_ = 0;               // under mutex_: photos published so far
    int viewers_ = 0;                     // under mutex_: streams and /frame.jpg waiting
    bool woken_ = false;                  // under mutex_
    ViewHttpServer::Bound bound_;         // set before listening starts

    HostLookup lookup_;
    std::thread listenThread_;
};

CameraStreamServer::Impl::Impl() {
    server_.new_task_queue = [this] {
        return new WorkerPool(std::size_t(kMaxStreams) + kSpareWorkers, kWaitingConnections, stopping_);
    };
    addRoutes();
}

void CameraStreamServer::Impl::listen(const ViewAddress& address) {
    const auto bound = server_.bindTo(address, lookup_);
    if (!bound) return;
    bound_ = *bound;
    listenThread_ = startThread("camera listener", [this] {
        server_.listen_after_bind();
        listenDone_ = true;
    });
}

CameraStreamServer::Impl::~Impl() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    photoReady_.notify_all();
    wanted_.notify_all();
    lookup_.abandon(kLookupGrace);
    server_.closeConnections();
    if (listenThread_.joinable()) {
        server_.stopListening(listenDone_);
        listenThread_.join();
    }
}

std::string CameraStreamServer::Impl::streamUrl() const {
    return bound_.url.empty() ? "" : viewUrl(bound_.host, bound_.port, kStreamPath);
}

std::string CameraStreamServer::Impl::place() const {
    return bound_.url.empty() ? "" : describeViewPlace(bound_.host, bound_.numeric, bound_.port, kStreamPath);
}

bool CameraStreamServer::Impl::awaitViewers(Clock::time_point until) {
    std::unique_lock lock(mutex_);
    wanted_.wait_until(lock, until, [this] { return viewers_ > 0 || woken_ || stopping_; });
    woken_ = false;
    return viewers_ > 0 && !stopping_;
}

void CameraStreamServer::Impl::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wanted_.notify_all();
}

void CameraStreamServer::Impl::publish(Jpeg jpeg) {
    {
        std::lock_guard lock(mutex_);
        latest_ = std::move(jpeg);
        ++sequence_;
    }
    photoReady_.notify_all();
}

void CameraStreamServer::Impl::enter(Viewer& viewer) {
    {
        std::lock_guard lock(mutex_);
        viewer.seen = sequence_;
        ++viewers_;
    }
    wanted_.notify_all();
}

void CameraStreamServer::Impl::leave() {
    std::lock_guard lock(mutex_);
    --viewers_;
}

Jpeg CameraStreamServer::Impl::next(Viewer& viewer, Clock::time_point until, const std::function<bool()>& hungUp) {
    std::unique_lock lock(mutex_);
    while (!stopping_ && sequence_ == viewer.seen) {
        const auto now = Clock::now();
        if (now >= until) return nullptr;
        photoReady_.wait_until(lock, std::min(until, now + kHangUpCheck));
        if (hungUp && hungUp()) return nullptr;
    }
    if (stopping_) return nullptr;
    viewer.seen = sequence_;
    return latest_;
}

void CameraStreamServer::Impl::addRoutes() {
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(kPage, "text/html; charset=utf-8");
    });
    server_.Get(std::string(kFramePath), [this](const httplib::Request&, httplib::Response& res) {
        Viewer viewer;
        enter(viewer);
        const Jpeg jpeg = next(viewer, Clock::now() + kFrameWait, nullptr);
        leave();
        if (!jpeg) {
            res.status = 503;
            res.set_content("the camera took no photo in time\n", "text/plain");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(reinterpret_cast<const char*>(jpeg->data()), jpeg->size(), "image/jpeg");
    });
    server_.Get(std::string(kStreamPath), [this](const httplib::Request&, httplib::Response& res) {
        if (streams_.fetch_add(1) >= kMaxStreams) {
            streams_.fetch_sub(1);
            res.status = 503;
            res.set_header("Retry-After", "1");
            res.set_content("at most " + std::to_string(kMaxStreams) + " camera streams at a time\n", "text/plain");
            return;
        }
        auto viewer = std::make_shared<Viewer>();
        enter(*viewer);
        res.set_header("Cache-Control", "no-store");
        res.set_header("Pragma", "no-cache");
        // The stream ends when the connection does, as an IP camera's does:
        // no chunks, so each photo goes out from the one copy all share.
        res.set_header("Connection", "close");
        res.set_content_provider(
            "multipart/x-mixed-replace; boundary=" + std::string(kBoundary),
            [this, viewer](std::size_t, httplib::DataSink& sink) {
                const Jpeg jpeg = next(*viewer, Clock::time_point::max(), [&sink] { return !sink.is_writable(); });
                if (!jpeg) return false;
                const std::string head = partHead(jpeg->size());
                return sink.write(head.data(), head.size()) &&
                       sink.write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()) && sink.write("\r\n", 2);
            },
            [this](bool) {
                leave();
                streams_.fetch_sub(1);
            });
    });
}

CameraStreamServer::CameraStreamServer(const ViewAddress& address) : impl_(std::make_unique<Impl>()) {
    impl_->listen(address);
}
CameraStreamServer::~CameraStreamServer() = default;
std::string CameraStreamServer::streamUrl() const { return impl_->streamUrl(); }
std::string CameraStreamServer::place() const { return impl_->place(); }
bool CameraStreamServer::awaitViewers(Clock::time_point until) { return impl_->awaitViewers(until); }
void CameraStreamServer::wake() { impl_->wake(); }
void CameraStreamServer::publish(Jpeg jpeg) { impl_->publish(std::move(jpeg)); }

}  // namespace sim::view
