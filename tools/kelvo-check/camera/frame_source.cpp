/*
 * Starts a reader thread for a camera source, waits for its first frame and hands later calls on
 * to the store the two threads share. The reader fills the store and marks it finished as its last
 * act; stop() waits for that mark before it joins. Frames are kept as they arrived and turned into
 * pictures only in Frame::decode(), which gives an empty picture instead of throwing OpenCV's
 * exceptions.
 */
#include "tools/kelvo-check/camera/frame_source.h"

#include "base/start_thread.h"
#include "tools/kelvo-check/camera/frame_store.h"
#include "tools/kelvo-check/camera/readers.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#ifdef ZAD_HAVE_AVUTIL
extern "C" {
#include <libavutil/log.h>
}
#endif

#include <poll.h>

#include <cstdio>
#include <mutex>
#include <thread>

namespace kelvo_check::camera {
namespace {

// Kept under the one second within which stop() promises to end the reader.
constexpr std::chrono::milliseconds kStopLimit{900};

#ifdef ZAD_HAVE_AVUTIL
void quietLog(void*, int, const char*, va_list) {}
#endif

// OpenCV and FFmpeg write their warnings to standard error from the reader
// thread; no thread but the program's own may wait on it, and what they
// say the reader says itself.
void quietenLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        // OpenCV's own pool of threads would take signals beside the
        // program's thread; its work runs on the thread that asks instead.
        cv::setNumThreads(0);
#ifdef ZAD_HAVE_AVUTIL
        av_log_set_callback(quietLog);
#endif
    });
}

std::string secondsText(std::chrono::milliseconds t) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", double(t.count()) / 1000);
    return text;
}

bool stopped(int stopFd) {
    // A negative descriptor means there is no stop to watch. The poll below has no timeout and
    // reads nothing, so a stop stays visible to later waits.
    if (stopFd < 0) return false;
    pollfd p{stopFd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

}  // namespace

cv::Mat Frame::decode(bool grey) const {
    try {
        if (jpeg) {
            // Wraps the JPEG's bytes without copying them; the cast is there because cv::Mat takes
            // no const pointer, and decoding only reads.
            const cv::Mat bytes(1, int(jpeg->size()), CV_8U, const_cast<char*>(jpeg->data()));
            return cv::imdecode(bytes, grey ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
        }
        // The picture returned here shares its pixels with the frame, so a caller that wants to
        // draw on it must clone it first.
        if (picture.empty() || !grey || picture.channels() == 1) return picture;
        cv::Mat out;
        cv::cvtColor(picture, out, picture.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
        return out;
    } catch (const cv::Exception&) {
        return {};
    }
}

struct FrameSource::Shared {
    std::shared_ptr<FrameStore> store;
    std::thread reader;
};

std::unique_ptr<FrameSource> FrameSource::open(const std::string& source, const FrameSourceOptions& options, int stopFd,
                                               std::string& error) {
    quietenLibraries();
    const std::string shown = shownSource(source);
    auto shared = std::make_shared<Shared>();
    shared->store = std::make_shared<FrameStore>(shown, options);
    std::shared_ptr<FrameStore> store = shared->store;
    try {
        // The store and the source are captured by value: after a detach in stop() the thread may
        // outlive the FrameSource, so it must not refer to that object or to open()'s locals.
        shared->reader = sim::startThread("camera reader", [store, source] {
            HttpUrl url;
            // An HTTP source is tried as MJPEG first; when it is no HTTP URL, or that reader
            // returns false, the same thread goes on with the general capture.
            if (!parseHttpUrl(source, url) || !readHttpMjpeg(url, *store)) readCapture(source, *store);
            // Counts only if no frame came and no reader gave its own reason, since the store
            // ignores a failure once the opening is decided.
            store->failed("ended before its first frame");
            store->finished();
        });
    } catch (const std::system_error& e) {
        error = "the camera " + shown + " cannot be read: no thread for its reader (" + e.what() + ")";
        return nullptr;
    }
    // Made before the wait so that each null return below destroys it, and its destructor stops
    // the reader. A failed open() can therefore take up to kStopLimit longer than openLimit.
    std::unique_ptr<FrameSource> made(new FrameSource(source, shared, stopFd));
    std::string why;
    switch (store->awaitOpening(Clock::now() + options.openLimit, stopFd, why)) {
    case FrameStore::Opening::kOpen: return made;
    case FrameStore::Opening::kFailed: error = "the camera " + shown + " " + why; break;
    case FrameStore::Opening::kPending:
        // The store answers kPending both for the deadline and for a stop; a second look at the
        // descriptor tells which message fits.
        error = "the camera " + shown + (stopped(stopFd) ? " was still opening when the check was stopped"
                                                         : " sent no frame within " + secondsText(options.openLimit));
        break;
    }
    return nullptr;
}

FrameSource::FrameSource(std::string source, std::shared_ptr<Shared> shared, int stopFd)
    : source_(std::move(source)), shared_(std::move(shared)), stopFd_(stopFd) {}

FrameSource::~FrameSource() { stop(); }

void FrameSource::stop() {
    // After a join or a detach the thread is no longer joinable, so the destructor may follow an
    // explicit stop().
    if (!shared_->reader.joinable()) return;
    // A reader inside a blocking library call (a name lookup, an open) is
    // left to end on its own: it holds only the store, which it shares.
    if (shared_->store->stop(kStopLimit)) shared_->reader.join();
    else shared_->reader.detach();
}

FrameSource::Wait FrameSource::next(Clock::time_point after, uint64_t afterNumber, Clock::time_point deadline,
                                    Frame& frame) {
    return shared_->store->next(after, afterNumber, deadline, stopFd_, frame);
}

std::optional<Frame> FrameSource::newest() const { return shared_->store->newest(); }
std::vector<std::string> FrameSource::takeNotices() { return shared_->store->takeNotices(); }
bool FrameSource::silent() const { return shared_->store->silent(); }
std::string FrameSource::description() const { return shared_->store->description(); }
std::vector<std::string> FrameSource::settings() const { return shared_->store->settings(); }

}  // namespace kelvo_check::camera
