#include "tools/kelvo-display/device_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kelvo_display {
namespace {

using namespace std::chrono_literals;

constexpr sim::Nanos kPictureQuietTime = 50ms;
constexpr sim::Nanos kRedrawInterval = 40ms;
constexpr sim::Nanos kBlinkHalfPeriod = 500ms;
constexpr std::size_t kReadChunk = 4096;

bool blinkPhase(sim::Nanos now) { return (now / kBlinkHalfPeriod) % 2 == 0; }

// The wall-clock time of day, to the millisecond, for the log.
std::string timeOfDay() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  int(tv.tv_usec / 1000));
    return text;
}

bool sameCursor(const sim::display::CursorView& a, const sim::display::CursorView& b) {
    return a.shape == b.shape && a.blinking == b.blinking && a.x == b.x && a.y == b.y;
}

}  // namespace

DeviceLoop::DeviceLoop(const Options& options, TcpListener& listener, int controlFd,
                       sim::view::LiveViewServer* liveView)
    : options_(options),
      listener_(listener),
      controlFd_(controlFd),
      display_(sim::display::DisplayOptions{options.eraseTime, options.nak}),
      liveView_(liveView) {
    if (options_.log) display_.setCommandLog([this](const std::string& line) { onCommandLine(line); });
    if (options_.view) view_ = std::make_unique<ScreenView>();
    if (!options_.pngPath.empty())
        picture_ = std::make_unique<sim::display::PngSnapshotWriter>(
            sim::display::PictureOptions{options_.pngPath, options_.pngStyle, kPictureQuietTime},
            [this](const std::string& problem) { notePictureProblem(problem); });
}

DeviceLoop::~DeviceLoop() {
    if (client_ >= 0) ::close(client_);
}

sim::Nanos DeviceLoop::now() const { return std::chrono::duration_cast<sim::Nanos>(Clock::now() - start_); }

void DeviceLoop::onCommandLine(const std::string& command) {
    const std::string line = timeOfDay() + "  " + command;
    if (view_) {
        view_->addLogLine(line);
        viewOutdated_ = true;
    } else {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
}

void DeviceLoop::say(const std::string& message) {
    lastMessage_ = message;
    viewOutdated_ = true;
    if (!view_) std::fprintf(stderr, "kelvo-display: %s\n", message.c_str());
}

std::string DeviceLoop::status() const {
    std::string s = "KELVO display on " + listener_.address() + "  ";
    s += client_ >= 0 ? "connected: " + peer_ : "waiting for a connection";
    s += "  cursor mode " + std::to_string(display_.cursorMode()) + "  (Ctrl+C ends)";
    if (!lastMessage_.empty()) s += "  | " + lastMessage_;
    std::lock_guard lock(pictureProblemMutex_);
    if (!pictureProblem_.empty()) s += "  | picture: " + pictureProblem_;
    return s;
}

int DeviceLoop::run() {
    say("listening on " + listener_.address());
    if (liveView_) {
        liveView_->show(display_.framebuffer(), display_.cursor(), display_.cursorMode());
        say("the screen live at " + liveView_->url());
    }
    for (;;) {
        const sim::Nanos t = now();
        sendDueReplies(t);
        if (picture_) picture_->update(display_.framebuffer(), t);
        redrawIfNeeded(t);

        // While a client is served, the listener is watched too, so that a
        // second one is turned away at once rather than left waiting.
        pollfd fds[3] = {{controlFd_, POLLIN, 0}, {listener_.fd(), POLLIN, 0}, {-1, 0, 0}};
        if (client_ >= 0) {
            const bool roomForReplies = owedReplyBytes() < kMaxOwedReplyBytes;
            fds[2] = {client_, short((roomForReplies ? POLLIN : 0) | (outgoing_.empty() ? 0 : POLLOUT)), 0};
        }
        const int ready = ::poll(fds, 3, pollTimeoutMs(t));
        if (ready < 0 && errno != EINTR) {
            say(std::string("poll failed: ") + std::strerror(errno));
            break;
        }
        if (ready <= 0) continue;
        if ((fds[0].revents & POLLIN) && !handleControl()) break;
        if (client_ >= 0) {
            if (fds[2].revents & POLLOUT) flushOutgoing();
            if (client_ >= 0 && (fds[2].revents & POLLIN)) readClient();
            // Reset or gone both ways while not being read: nobody is left
            // to take the replies owed.
            else if (client_ >= 0 && (fds[2].revents & (POLLHUP | POLLERR)))
                closeClient("connection lost to " + peer_);
        }
        if (fds[1].revents & POLLIN) {
            if (client_ < 0) acceptClient();
            else refuseClient();
        }
    }
    return finishPicture() ? 0 : kExitPictureLost;
}

// The last state is always written at the end; a picture that cannot be
// written then is said, after the terminal view has given the terminal
// back, and fails the run.
bool DeviceLoop::finishPicture() {
    if (!picture_) return true;
    picture_->writeNow(display_.framebuffer());
    const bool kept = picture_->finish(Clock::now() + kFinalPictureBound);
    view_.reset();
    if (!kept) {
        std::lock_guard lock(pictureProblemMutex_);
        std::fprintf(stderr, "kelvo-display: the last picture of the screen could not be written%s%s\n",
                     pictureProblem_.empty() ? "" : ": ", pictureProblem_.c_str());
    }
    return kept;
}

bool DeviceLoop::handleControl() {
    char buf[64];
    const ssize_t n = ::read(controlFd_, buf, sizeof buf);
    bool keepGoing = true;
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == kStopRequest) keepGoing = false;
        if (buf[i] == kResizeNotice && view_) {
            view_->resized();
            viewOutdated_ = true;
        }
        if (buf[i] == kSuspendRequest && keepGoing) suspend();
    }
    return keepGoing;
}

// Stopped by job control (Ctrl+Z, kill -TSTP): the terminal is given back
// while stopped and taken over again on continuing, as full-screen programs
// do.  The stop itself is the default action, raised here outside the
// handler.
void DeviceLoop::suspend() {
    if (view_) view_->release();
    struct sigaction stop {}, saved {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, &saved);
    raise(SIGTSTP);  // returns once continued
    sigaction(SIGTSTP, &saved, nullptr);
    if (view_) {
        view_->takeOver();
        viewOutdated_ = true;
    }
}

// A new connection starts on a quiet line: nothing owed to an earlier one
// reaches it, and no frame begun by an earlier one is finished by it.
void DeviceLoop::acceptClient() {
    client_ = listener_.accept(&peer_);
    if (client_ < 0) return;
    display_.restartLine();
    outgoing_.clear();
    say("connection from " + peer_);
}

void DeviceLoop::refuseClient() {
    std::string peer;
    const int fd = listener_.accept(&peer);
    if (fd < 0) return;
    ::close(fd);
    say("refused a second connection from " + peer + ": the display is serving " + peer_);
}

void DeviceLoop::readClient() {
    uint8_t buf[kReadChunk];
    const ssize_t n = ::read(client_, buf, sizeof buf);
    if (n == 0) return closeClient("connection closed by " + peer_);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return;
        return closeClient("connection lost: " + std::string(std::strerror(errno)));
    }
    const sim::Nanos t = now();
    for (ssize_t i = 0; i < n; ++i) display_.feed(buf[i], t);
    noteChanges(t);
    if (liveView_) liveView_->show(display_.framebuffer(), display_.cursor(), display_.cursorMode());
    sendDueReplies(t);
}

// The display stays as it is: a new connection finds the same screen.
void DeviceLoop::closeClient(const std::string& why) {
    ::close(client_);
    client_ = -1;
    outgoing_.clear();
    say(why);
}

std::size_t DeviceLoop::owedReplyBytes() const { return outgoing_.size() + display_.pendingReplyBytes(); }

void DeviceLoop::sendDueReplies(sim::Nanos t) {
    while (auto byte = display_.takeReply(t)) outgoing_ += char(*byte);
    if (client_ < 0) outgoing_.clear();  // nobody on the line to hear it
    if (!outgoing_.empty()) flushOutgoing();
}

void DeviceLoop::flushOutgoing() {
    const ssize_t n = ::write(client_, outgoing_.data(), outgoing_.size());
    if (n > 0) outgoing_.erase(0, std::size_t(n));
    else if (n < 0 && errno != EAGAIN && errno != EINTR)
        closeClient("connection lost: " + std::string(std::strerror(errno)));
}

void DeviceLoop::noteChanges(sim::Nanos t) {
    if (picture_) picture_->update(display_.framebuffer(), t);
    if (display_.changeCount() == seenChanges_) return;
    seenChanges_ = display_.changeCount();
    viewOutdated_ = true;
}

// On the picture's own thread: the view shows it with its next redraw.
void DeviceLoop::notePictureProblem(const std::string& problem) {
    if (!view_) std::fprintf(stderr, "kelvo-display: cannot write the picture: %s\n", problem.c_str());
    std::lock_guard lock(pictureProblemMutex_);
    pictureProblem_ = problem;
}

void DeviceLoop::redrawIfNeeded(sim::Nanos t) {
    if (!view_) return;
    const auto cursor = display_.cursor();
    const bool phase = blinkPhase(t);
    if (!sameCursor(cursor, lastCursor_) || display_.cursorMode() != lastCursorMode_ ||
        (cursor.blinking && phase != lastBlinkPhase_))
        viewOutdated_ = true;
    if (!viewOutdated_ || t < lastRedraw_ + kRedrawInterval) return;
    view_->draw(display_.framebuffer(), cursor, !cursor.blinking || phase, status());
    viewOutdated_ = false;
    lastRedraw_ = t;
    lastCursor_ = cursor;
    lastCursorMode_ = display_.cursorMode();
    lastBlinkPhase_ = phase;
}

int DeviceLoop::pollTimeoutMs(sim::Nanos t) const {
    sim::Nanos wake = display_.nextReplyTime();
    if (picture_) wake = std::min(wake, picture_->nextDue());
    if (view_) {
        if (viewOutdated_) wake = std::min(wake, lastRedraw_ + kRedrawInterval);
        if (display_.cursor().blinking) wake = std::min(wake, (t / kBlinkHalfPeriod + 1) * kBlinkHalfPeriod);
    }
    if (wake == sim::Nanos::max()) return -1;
    if (wake <= t) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - t).count();
    return int(std::min<long long>(ms, 60'000));
}

}  // namespace kelvo_display
