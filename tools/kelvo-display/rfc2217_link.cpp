#include "tools/kelvo-display/rfc2217_link.h"

#include "channel/comm.h"
#include "sim/line/frame_misread.h"
#include "sim/line/line_trace.h"
#include "sim/wire/line_timing.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelvo_display {
namespace {

constexpr std::size_t kReadChunk = 4096;
// The display's own frame: what it takes, whatever the client sets.
const sim::LineSettings kDisplayFrame = sim::consoleLineAt(COMM_BAUD);
// Replies owed beyond about a second of the line's time hold the client back.
constexpr std::size_t kMinOwedBound = 256;

}  // namespace

Rfc2217Link::Rfc2217Link(const std::string& host, const std::string& port) : listener_(host, port) {}

Rfc2217Link::~Rfc2217Link() {
    if (client_ >= 0) ::close(client_);
}

void Rfc2217Link::start(LinkEvents& events) { events.note("serving RFC 2217 on " + listener_.address()); }

sim::LineSettings Rfc2217Link::lineSettings() const {
    return session_ ? session_->settings() : kDisplayFrame;
}

bool Rfc2217Link::garbled() const { return session_ && !sim::sameFrame(session_->settings(), kDisplayFrame); }

std::string Rfc2217Link::state() const {
    if (client_ < 0) return "waiting for a connection";
    std::string s = "connected: " + peer_ + " at " + sim::describeLineBriefly(session_->settings());
    if (garbled()) s += " (not 8N1: the display reads garbage)";
    return s;
}

int Rfc2217Link::watch(pollfd* fds, bool takeBytes, bool) {
    fds[0] = {listener_.fd(), POLLIN, 0};
    fds[1] = {-1, 0, 0};
    if (client_ >= 0) fds[1] = {client_, short((takeBytes ? POLLIN : 0) | (wire_.empty() ? 0 : POLLOUT)), 0};
    return 2;
}

void Rfc2217Link::handle(const pollfd* fds, std::string& replies, LinkEvents& events) {
    if (client_ >= 0 && fds[1].fd == client_) {
        if (client_ >= 0 && (fds[1].revents & POLLIN)) readClient(events);
        else if (client_ >= 0 && (fds[1].revents & (POLLHUP | POLLERR)))
            closeClient("connection lost to " + peer_, events);
    }
    if (client_ >= 0) send(replies, events);
    if (fds[0].revents & POLLIN) {
        if (client_ < 0) acceptClient(events);
        else refuseClient(events);
    }
}

void Rfc2217Link::acceptClient(LinkEvents& events) {
    client_ = listener_.accept(&peer_);
    if (client_ < 0) return;
    session_.emplace(kDisplayFrame);
    paced_.clear();
    wire_.clear();
    session_->start(wire_);
    nextByteAt_ = Clock::now();
    events.lineUp("connection from " + peer_ + " (RFC 2217)");
}

void Rfc2217Link::refuseClient(LinkEvents& events) {
    const std::string peer = listener_.turnAway();
    if (!peer.empty())
        events.noteOnce(kSecondClientRefused,
                        "refused a second connection from " + peer + ": the display is serving " + peer_);
}

void Rfc2217Link::readClient(LinkEvents& events) {
    uint8_t buf[kReadChunk];
    const ssize_t n = ::read(client_, buf, sizeof buf);
    if (n == 0) return closeClient("connection closed by " + peer_, events);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return;
        return closeClient("connection lost: " + std::string(std::strerror(errno)), events);
    }
    std::vector<uint8_t> data;
    session_->received(buf, std::size_t(n), data, wire_);
    followSettings(events);
    if (data.empty()) return;
    if (garbled()) data = sim::misread(data.data(), data.size(), session_->settings(), kDisplayFrame);
    if (!data.empty()) events.bytesArrived(data.data(), data.size());
}

void Rfc2217Link::followSettings(LinkEvents& events) {
    if (!session_->takeChange()) return;
    std::string message = "the client set the line to " + sim::describeLineBriefly(session_->settings());
    if (garbled()) message += "; the display takes 8N1 only and reads garbage";
    events.note(message);
}

// The display stays as it is: a new connection finds the same screen.
void Rfc2217Link::closeClient(const std::string& why, LinkEvents& events) {
    ::close(client_);
    client_ = -1;
    session_.reset();
    paced_.clear();
    wire_.clear();
    events.lineDown(why);
}

void Rfc2217Link::send(std::string& replies, LinkEvents& events) {
    if (client_ < 0) return;
    if (!replies.empty()) {
        // The client's UART reads the display's 8N1 frames in its own frame.
        if (garbled()) {
            const auto read = sim::misread(reinterpret_cast<const uint8_t*>(replies.data()), replies.size(),
                                           kDisplayFrame, session_->settings());
            paced_.insert(paced_.end(), read.begin(), read.end());
        } else {
            paced_.insert(paced_.end(), replies.begin(), replies.end());
        }
        replies.clear();
    }
    release(events);
}

void Rfc2217Link::release(LinkEvents& events) {
    const auto now = Clock::now();
    const auto frame = std::chrono::duration_cast<Clock::duration>(sim::frameTimeOf(session_->settings()));
    // A line that was idle starts now: idle time is no credit for a burst.
    if (nextByteAt_ < now - frame) nextByteAt_ = now - frame;
    std::size_t due = 0;
    while (due < paced_.size() && nextByteAt_ <= now) {
        nextByteAt_ += frame;
        ++due;
    }
    for (std::size_t i = 0; i < due; ++i) sim::rfc2217::ServerSession::send(paced_[i], wire_);
    paced_.erase(paced_.begin(), paced_.begin() + long(due));
    if (wire_.empty()) return;
    const ssize_t n = ::write(client_, wire_.data(), wire_.size());
    if (n > 0) wire_.erase(wire_.begin(), wire_.begin() + n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR)
        closeClient("connection lost: " + std::string(std::strerror(errno)), events);
}

Link::Clock::time_point Rfc2217Link::nextCheck() const {
    return client_ >= 0 && !paced_.empty() ? nextByteAt_ : Clock::time_point::max();
}

std::size_t Rfc2217Link::owedReplyBound() const {
    const auto frame = sim::frameTimeOf(lineSettings());
    return std::max(kMinOwedBound, std::size_t(std::chrono::seconds(1) / frame));
}

}  // namespace kelvo_display
