#include "tools/kelvo-display/event_loop.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelvo_display {

EventLoop::EventLoop(DisplayService& service, Link& link, int controlFd)
    : service_(service), link_(link), controlFd_(controlFd) {}

int EventLoop::run() {
    link_.start(*this);
    service_.start();
    for (;;) {
        const sim::Nanos t = service_.now();
        sendDueReplies(t);
        service_.refresh(t);

        pollfd fds[1 + Link::kMaxPollFds] = {{controlFd_, POLLIN, 0}};
        const bool roomForReplies = owedReplyBytes() < link_.owedReplyBound();
        const int linkFds = link_.watch(fds + 1, roomForReplies, !outgoing_.empty());
        const int ready = ::poll(fds, nfds_t(1 + linkFds), pollTimeoutMs(t));
        if (ready < 0 && errno != EINTR) {
            service_.say(std::string("poll failed: ") + std::strerror(errno));
            break;
        }
        if (ready > 0 && (fds[0].revents & POLLIN) && !handleControl()) break;
        if (ready >= 0) link_.handle(fds + 1, outgoing_, *this);
    }
    // The line first: a device gets its own settings back whatever the picture does.
    link_.finish(std::chrono::steady_clock::now() + kLineFinishBound);
    return service_.finish() ? 0 : kExitPictureLost;
}

// A new line starts quiet: nothing owed to an earlier one reaches it, and
// no frame begun on an earlier one is finished by it.
void EventLoop::lineUp(const std::string& message) {
    service_.restartLine();
    outgoing_.clear();
    service_.sayOfTheLine(message);
}

// The display stays as it is: the next line finds the same screen.
void EventLoop::lineDown(const std::string& message) {
    outgoing_.clear();
    service_.sayOfTheLine(message);
}

void EventLoop::bytesArrived(const uint8_t* bytes, std::size_t count) {
    const sim::Nanos t = service_.now();
    service_.feed(bytes, count, t);
    sendDueReplies(t);
}

void EventLoop::note(const std::string& message) { service_.sayOfTheLine(message); }

void EventLoop::noteOnce(const std::string& key, const std::string& message) {
    service_.sayOfTheLineOnce(key, message);
}

std::size_t EventLoop::owedReplyBytes() const {
    return outgoing_.size() + service_.pendingReplyBytes() + link_.queuedReplyBytes();
}

void EventLoop::sendDueReplies(sim::Nanos t) {
    service_.takeDueReplies(t, outgoing_);
    if (!link_.up()) outgoing_.clear();  // nobody on the line to hear it
    if (!outgoing_.empty()) link_.send(outgoing_, *this);
}

int EventLoop::pollTimeoutMs(sim::Nanos t) const {
    using namespace std::chrono;
    sim::Nanos wait = sim::Nanos::max();
    if (const sim::Nanos wake = service_.nextWake(t); wake != sim::Nanos::max()) wait = std::max(wake - t, sim::Nanos(0));
    if (const auto check = link_.nextCheck(); check != Link::Clock::time_point::max())
        wait = std::min(wait, std::max(duration_cast<sim::Nanos>(check - Link::Clock::now()), sim::Nanos(0)));
    if (wait == sim::Nanos::max()) return -1;
    return int(std::min<long long>(ceil<milliseconds>(wait).count(), 60'000));
}

bool EventLoop::handleControl() {
    char buf[64];
    const ssize_t n = ::read(controlFd_, buf, sizeof buf);
    bool keepGoing = true;
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == kStopRequest) keepGoing = false;
        if (buf[i] == kResizeNotice) service_.resized();
        if (buf[i] == kSuspendRequest && keepGoing) suspend();
    }
    return keepGoing;
}

// Stopped by job control (Ctrl+Z, kill -TSTP): the terminal is given back
// while stopped and taken over again on continuing, as full-screen programs
// do.  The stop itself is the default action, raised here outside the
// handler.
void EventLoop::suspend() {
    service_.releaseTerminal();
    struct sigaction stop {}, saved {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, &saved);
    raise(SIGTSTP);  // returns once continued
    sigaction(SIGTSTP, &saved, nullptr);
    service_.takeTerminalBack();
}

}  // namespace kelvo_display
