#include "tools/kelvo-display/serial_link.h"

#include "base/user_path.h"
#include "sim/wire/line_timing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace kelvo_display {
namespace {

// Small, so that one read can add only a little to the replies owed when
// reading stops: a few hundred bytes, where a byte at most asks for six.
constexpr std::size_t kReadChunk = 256;

constexpr short kHangUp = POLLHUP | POLLERR | POLLNVAL;

// Why the path is no device to open, found out before opening it, so that a
// FIFO, a file or a folder is never opened for writing, and a link that
// another user planted (in /tmp or a folder of theirs) is never followed
// (base/user_path.h); empty for a character device reached safely or
// a path with nothing there (yet).
std::string refusal(const std::string& path, const std::string& shown) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    if (!S_ISCHR(st.st_mode))
        return shown + " is " + (S_ISREG(st.st_mode) ? "a regular file" : sim::describeFileType(st.st_mode)) +
               ", not a serial device";
    sim::UserPath resolved;
    std::string why;
    return sim::resolveUserPath(path, &resolved, &why) ? std::string() : why;
}

}  // namespace

SerialLink::SerialLink(std::string path, const sim::LineSettings& settings)
    : path_(std::move(path)), settings_(settings), port_("kelvo-display", path_) {}

SerialLink::Opening SerialLink::open(std::string* problem) {
    const std::string& shown = port_.shownPath();
    Opening result = Opening::kOpen;
    if (std::string why = refusal(path_, shown); !why.empty()) {
        *problem = std::move(why);
        result = Opening::kRefused;
    } else {
        std::string error;
        switch (port_.open(error)) {
            case sim::DevicePort::OpenResult::kOpen: break;
            case sim::DevicePort::OpenResult::kGone:
                *problem = shown + " is not there (" + error + ")";
                result = Opening::kAway;
                break;
            case sim::DevicePort::OpenResult::kBusy:
                *problem = shown + " is in use by another program";
                result = Opening::kBusy;
                break;
            case sim::DevicePort::OpenResult::kFailed:
                *problem = shown + ": " + error;
                result = Opening::kRefused;
                break;
        }
    }
    if (result != Opening::kOpen) {
        lastProblem_ = *problem;
        return result;
    }
    running_ = port_.apply(settings_);
    lastProblem_.clear();
    nextTry_ = Clock::time_point::max();
    return result;
}

void SerialLink::start(LinkEvents& events) {
    if (up()) {
        wasUp_ = true;
        events.note("serving " + port_.shownPath() + " at " + running_);
        return;
    }
    events.note(lastProblem_ + "; waiting for it");
    nextTry_ = Clock::now() + kReconnectInterval;
}

std::string SerialLink::state() const { return up() ? "serving the device" : "the device is away; waiting for it"; }

std::string SerialLink::place() const { return port_.shownPath() + (running_.empty() ? "" : " at " + running_); }

sim::LineSettings SerialLink::lineSettings() const { return settings_; }

int SerialLink::watch(pollfd* fds, bool takeBytes, bool haveReplies) {
    fds[0] = {-1, 0, 0};
    if (up()) fds[0] = {port_.fd(), short((takeBytes ? POLLIN : 0) | (haveReplies ? POLLOUT : 0)), 0};
    return 1;
}

void SerialLink::handle(const pollfd* fds, std::string& replies, LinkEvents& events) {
    if (!up()) {
        if (Clock::now() >= nextTry_) tryAgain(events);
        return;
    }
    if (fds[0].fd != port_.fd()) return;
    if (fds[0].revents & POLLOUT) send(replies, events);
    // After a hang-up, what the device sent before it still reaches the
    // display (no more than the device's buffer holds), then it is let go.
    if (up() && (fds[0].revents & (POLLIN | kHangUp))) read(fds[0].revents & kHangUp, events);
}

void SerialLink::read(bool hungUp, LinkEvents& events) {
    uint8_t buf[kReadChunk];
    const ssize_t n = ::read(port_.fd(), buf, sizeof buf);
    const int error = errno;
    if (n > 0) return events.bytesArrived(buf, std::size_t(n));
    if (n == 0) return lose("end of file", events);
    if (error != EAGAIN && error != EINTR) return lose(std::strerror(error), events);
    if (hungUp) lose("hung up", events);
}

void SerialLink::send(std::string& replies, LinkEvents& events) {
    if (!up() || replies.empty()) return;
    const ssize_t n = ::write(port_.fd(), replies.data(), replies.size());
    if (n > 0) replies.erase(0, std::size_t(n));
    else if (n < 0 && errno != EAGAIN && errno != EINTR) lose(std::strerror(errno), events);
}

// Its settings are put back, for whatever may be left of it.
void SerialLink::lose(const std::string& why, LinkEvents& events) {
    port_.drop();
    nextTry_ = Clock::now() + kReconnectInterval;
    events.lineDown(port_.shownPath() + " has gone away (" + why + "); waiting for it to come back");
}

// Away quietly until it is back; what else keeps it away is said once.
void SerialLink::tryAgain(LinkEvents& events) {
    const std::string before = lastProblem_;
    std::string problem;
    const Opening opening = open(&problem);
    if (opening == Opening::kOpen) {
        events.lineUp(port_.shownPath() + (wasUp_ ? " is back" : " is there now") + ": serving it at " + running_);
        wasUp_ = true;
        return;
    }
    nextTry_ = Clock::now() + kReconnectInterval;
    if (opening != Opening::kAway && problem != before) events.note(problem + "; waiting for it");
}

Link::Clock::time_point SerialLink::nextCheck() const { return up() ? Clock::time_point::max() : nextTry_; }

std::size_t SerialLink::owedReplyBound() const {
    const double bytesPerSecond = sim::baudOf(settings_) * 2 / sim::frameHalfBits(settings_);
    return std::max(kMinOwedReplyBytes, std::size_t(bytesPerSecond * double(kOwedReplyTime.count())));
}

std::size_t SerialLink::queuedReplyBytes() const { return std::size_t(std::max(0, port_.outputQueued())); }

void SerialLink::finish(Clock::time_point until) {
    if (!up()) return;
    until = std::min(until, Clock::now() + kDrainBound);
    for (int queued = port_.outputQueued(); queued > 0 && Clock::now() < until; queued = port_.outputQueued())
        std::this_thread::sleep_for(std::min<Clock::duration>(port_.drainTime(queued), until - Clock::now()));
    // What has not left by now would go out under the device's own settings.
    port_.discardOutput();
    port_.drop();
}

}  // namespace kelvo_display
