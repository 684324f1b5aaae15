#include "sim/line/device_end.h"

#include "base/notice_sink.h"
#include "sim/line/line_trace.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// Bytes the thread holds for the device at a time; the rest waits in the
// end's bounded queue.
constexpr std::size_t kWriteChunk = 4096;

}  // namespace

// Opening does not wait (the device is opened non-blocking), so the
// constructor returns at once, with the device's state reported.
DeviceEnd::DeviceEnd(std::string name, std::string path, std::chrono::milliseconds settleTime)
    : ThreadedEnd(std::move(name)), settleTime_(settleTime), port_(this->name(), std::move(path)) {
    std::string error;
    switch (port_.open(error)) {
        case DevicePort::OpenResult::kOpen:
            connect(Arrival::kAtStart);
            break;
        case DevicePort::OpenResult::kBusy:
            report(LinkEvent::kDeviceGone, "in use",
                   port_.shownPath() + " is in use by another program; the line leads nowhere");
            return;
        case DevicePort::OpenResult::kFailed:
            report(LinkEvent::kDeviceGone, error,
                   "cannot open " + port_.shownPath() + ": " + error + "; the line leads nowhere");
            return;
        case DevicePort::OpenResult::kGone:
            report(LinkEvent::kDeviceGone, error,
                   "cannot open " + port_.shownPath() + ": " + error + "; the line leads nowhere until it appears");
            break;
    }
    startThread();
}

DeviceEnd::~DeviceEnd() {
    stopThread();
    port_.close(Clock::now());  // no wait: the thread is gone, and close() may have done it
}

void DeviceEnd::settingsChanged(const LineSettings& settings) {
    if (settings.divisorLatchOpen) return;  // a rate on its way: never on the wire
    {
        std::lock_guard lock(settingsMu_);
        latest_ = settings;
    }
    queueSettings(settings);
}

bool DeviceEnd::close() {
    const auto until = Clock::now() + kCloseBound;
    const bool kept = ThreadedEnd::close();
    port_.close(until);
    return kept;
}

// ---- the device's thread -------------------------------------------------------

void DeviceEnd::serve() {
    std::deque<Outgoing> work;
    std::vector<uint8_t> sending;
    nextModemPoll_ = Clock::now() + kModemPollInterval;
    for (;;) {
        if (port_.fd() >= 0) {
            if (!serveOpen(work, sending)) return;
            continue;
        }
        work.clear();
        sending.clear();
        if (stopRequested()) return;
        sleepUntil(Clock::now() + kReconnectInterval, false);
        if (stopRequested()) return;
        tryReconnect();
    }
}

bool DeviceEnd::serveOpen(std::deque<Outgoing>& work, std::vector<uint8_t>& sending) {
    const bool stopping = stopRequested();
    takeOutgoing(work, kWriteChunk > sending.size() ? kWriteChunk - sending.size() : 0);
    const int fd = port_.fd();
    const Clock::time_point now = Clock::now();
    // Bytes in line order; settings once the bytes before them have left
    // the device and the settings have held for a moment (or a byte follows).
    std::optional<Clock::time_point> drained;
    while (!work.empty()) {
        const Outgoing& op = work.front();
        if (!op.isSettings) {
            sending.push_back(op.byte);
            work.pop_front();
            continue;
        }
        if (!sending.empty()) break;
        if (work.size() == 1 && stopping) {
            work.pop_front();  // nothing follows them: the device's own settings come back instead
            break;
        }
        if (work.size() == 1 && now < op.at + settleTime_) break;
        if (const int queued = port_.outputQueued(); queued > 0) {
            drained = now + port_.drainTime(queued);
            break;
        }
        apply(op.settings);
        work.pop_front();
    }
    if (stopping) {
        const int queued = port_.outputQueued();
        if (sending.empty() && work.empty() && queued == 0) return false;
        if (now >= finishBy()) {
            loseTheRest(work, sending);
            return false;
        }
        if (sending.empty() && work.empty()) drained = now + port_.drainTime(queued);
    }

    Clock::time_point until = port_.asksModemStatus() ? nextModemPoll_ : now + kReconnectInterval;
    if (!work.empty() && work.front().isSettings && sending.empty())
        until = std::min(until, work.front().at + settleTime_);
    if (drained) until = std::min(until, *drained);
    if (stopping) until = std::min(until, finishBy());
    const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    // Reading waits while the UART's queue is full: the device keeps the
    // rest.  At the stop nobody takes what arrives.
    const std::size_t room = stopping ? 0 : roomToUart();
    const short events = short((room > 0 ? POLLIN : 0) | (sending.empty() ? 0 : POLLOUT));
    pollfd fds[2] = {{fd, events, 0}, {wakeFd(), POLLIN, 0}};
    if (poll(fds, 2, int(std::max<int64_t>(0, waitMs))) < 0) {
        if (errno != EINTR) lose(std::strerror(errno));
        return true;
    }
    if (fds[1].revents & POLLIN) drainWake();
    constexpr short kHangUp = POLLHUP | POLLERR | POLLNVAL;
    if (stopping && (fds[0].revents & kHangUp)) {
        loseTheRest(work, sending);
        return false;
    }
    if (fds[0].revents & (POLLIN | kHangUp)) {
        if (room == 0) {
            // Hung up with the queue full: what the device sent before is
            // read once there is room, and the hang-up seen then.
            sleepUntil(std::min(until, Clock::now() + kModemPollInterval), true);
            return true;
        }
        // After a hang-up, what the device sent before it is still read.
        uint8_t buf[4096];
        const ssize_t n = read(fd, buf, std::min(room, sizeof buf));
        const int error = errno;
        if (n > 0) {
            port_.noteSpeedInUse();
            deliver(buf, std::size_t(n));
        } else if (n == 0) {
            lose("end of file");
            return true;
        } else if (error != EAGAIN && error != EINTR) {
            lose(std::strerror(error));
            return true;
        } else if (fds[0].revents & kHangUp) {
            lose("hung up");
            return true;
        }
    }
    if (!sending.empty() && (fds[0].revents & POLLOUT)) {
        const ssize_t n = write(fd, sending.data(), sending.size());
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            lose(std::strerror(errno));
            return true;
        }
        if (n > 0) {
            port_.noteSpeedInUse();
            sending.erase(sending.begin(), sending.begin() + n);
        }
    }
    if (port_.asksModemStatus() && Clock::now() >= nextModemPoll_) {
        pollModemLines();
        nextModemPoll_ = Clock::now() + kModemPollInterval;
    }
    return true;
}

void DeviceEnd::loseTheRest(const std::deque<Outgoing>& work, const std::vector<uint8_t>& sending) {
    std::size_t bytes = sending.size() + std::size_t(port_.outputQueued());
    for (const Outgoing& op : work) bytes += op.isSettings ? 0 : 1;
    port_.discardOutput();
    noteLoss(std::to_string(bytes) + " bytes that the line had sent did not leave " + port_.shownPath() +
             " before the end; they are lost");
}

void DeviceEnd::tryReconnect() {
    std::string error;
    switch (port_.open(error)) {
        case DevicePort::OpenResult::kOpen:
            reportedBusy_ = false;
            connect(wasConnected_ ? Arrival::kBack : Arrival::kAppeared);
            return;
        case DevicePort::OpenResult::kBusy:
            if (!reportedBusy_)
                sim::notice("%s: %s is back but in use by another program; waiting for it\n",
                            name().c_str(), port_.shownPath().c_str());
            reportedBusy_ = true;
            return;
        default:
            return;  // still away; that has been reported
    }
}

// The device is open: it gets the UART's settings, and the line is up.
void DeviceEnd::connect(Arrival arrival) {
    std::optional<LineSettings> settings;
    {
        std::lock_guard lock(settingsMu_);
        settings = latest_;
    }
    if (settings) apply(*settings);
    pollModemLines();
    setLink(true, port_.modemStatus().value_or(0));
    {
        // A change that came while the settings went on goes after them.
        std::lock_guard lock(settingsMu_);
        if (latest_ && latest_ != settings) queueSettings(*latest_);
    }
    const std::string& path = port_.shownPath();
    switch (arrival) {
        case Arrival::kAtStart: tell(LinkEvent::kDeviceBack, path); break;
        case Arrival::kAppeared:
            report(LinkEvent::kDeviceBack, path, path + " is there now; the line is connected");
            break;
        case Arrival::kBack: report(LinkEvent::kDeviceBack, path, path + " is back; the line is connected again"); break;
    }
    wasConnected_ = true;
}

void DeviceEnd::lose(const std::string& why) {
    port_.drop();
    setLink(false, 0);
    report(LinkEvent::kDeviceGone, why,
           port_.shownPath() + " has gone away (" + why + "); the line leads nowhere until it is back");
}

void DeviceEnd::apply(const LineSettings& settings) {
    const std::string done = port_.apply(settings);
    if (done.empty()) return;
    tell(LinkEvent::kDeviceSet, done);
    if (!announced_ && !announceAs_.empty()) {
        announced_ = true;
        sim::notice("%s: %s at %s\n", announceAs_.c_str(), port_.shownPath().c_str(),
                    describeLineBriefly(settings).c_str());
    }
}

void DeviceEnd::pollModemLines() {
    if (auto lines = port_.modemStatus()) setModemLines(*lines);
}

}  // namespace sim
