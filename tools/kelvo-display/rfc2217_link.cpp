/*
 * Serves the display's line to one RFC 2217 client at a time and keeps the replies to the pace of
 * a real serial line. Bytes from the socket pass through the session, which takes out the Telnet
 * part, then through line_, which makes of them what the panel would read, and on to LinkEvents.
 * Replies go the other way: they wait in line_ for their time, are encoded into wire_ and leave as
 * the socket takes them. client_ and session_ are set and cleared together, and the rest of the
 * code relies on that.
 */
#include "tools/kelvo-display/rfc2217_link.h"

#include "sim/line/line_trace.h"
#include "sim/wire/line_timing.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelvo_display {
namespace {

constexpr std::size_t kReadChunk = 4096;
// Replies owed beyond about a second of the line's time hold the client back.
constexpr std::size_t kMinOwedBound = 256;

// line_ counts time from the clock's own epoch. nextCheck() turns such a time back into a time
// point, so both must use the same clock.
sim::Nanos sinceEpoch(Link::Clock::time_point t) {
    return std::chrono::duration_cast<sim::Nanos>(t.time_since_epoch());
}

// "19200 8N1": the rate and frame alone.
std::string rateAndFrame(const sim::LineSettings& s) {
    const std::string brief = sim::describeLineBriefly(s);
    return brief.substr(0, brief.find(','));
}

}  // namespace

Rfc2217Link::Rfc2217Link(const std::string& host, const std::string& port, const sim::LineSettings& panel)
    : listener_(host, port), line_(panel) {}

Rfc2217Link::~Rfc2217Link() {
    if (client_ >= 0) ::close(client_);
}

void Rfc2217Link::start(LinkEvents& events) {
    events.note("serving RFC 2217 on " + listener_.address() + ", the panel at " + rateAndFrame(line_.panel()));
}

std::string Rfc2217Link::place() const {
    return listener_.address() + " (RFC 2217, the panel at " + rateAndFrame(line_.panel()) + ")";
}

sim::LineSettings Rfc2217Link::lineSettings() const { return line_.panel(); }

// Without a session there is nobody to disagree with the panel, whatever settings line_ still
// holds.
bool Rfc2217Link::garbled() const { return session_ && line_.mismatched(); }

std::string Rfc2217Link::state() const {
    if (client_ < 0) return "waiting for a connection on " + listener_.address();
    std::string s = "connected: " + peer_ + " at " + sim::describeLineBriefly(session_->settings());
    if (garbled()) s += " (the panel is at " + rateAndFrame(line_.panel()) + ": both sides read garbage)";
    return s;
}

// Fills two slots in either case; poll() skips an entry whose descriptor is -1. Leaving out POLLIN
// while takeBytes is false lets the client's data pile up in the socket, which holds the client
// back. POLLOUT is asked for only while wire_ holds something, as poll() would otherwise return at
// once again and again.
int Rfc2217Link::watch(pollfd* fds, bool takeBytes, bool) {
    fds[0] = {listener_.fd(), POLLIN, 0};
    fds[1] = {-1, 0, 0};
    if (client_ >= 0) fds[1] = {client_, short((takeBytes ? POLLIN : 0) | (wire_.empty() ? 0 : POLLOUT)), 0};
    return 2;
}

void Rfc2217Link::handle(const pollfd* fds, std::string& replies, LinkEvents& events) {
    if (client_ >= 0 && fds[1].fd == client_) {
        // Reading goes before the hang-up test, so that last bytes sent before a close still
        // arrive; the read that returns 0 then closes.
        if (client_ >= 0 && (fds[1].revents & POLLIN)) readClient(events);
        else if (client_ >= 0 && (fds[1].revents & (POLLHUP | POLLERR)))
            closeClient("connection lost to " + peer_, events);
    }
    // Done on each pass, whatever poll() reported, because replies also fall due by time. The
    // client is tested again, as the read above may have closed it.
    if (client_ >= 0) send(replies, events);
    if (fds[0].revents & POLLIN) {
        if (client_ < 0) acceptClient(events);
        else refuseClient(events);
    }
}

// Session and line both start at the panel's own settings, so a client that sets nothing is
// understood. The session's opening bytes only go into wire_ here; the next watch() asks for
// POLLOUT and they leave from there.
void Rfc2217Link::acceptClient(LinkEvents& events) {
    client_ = listener_.accept(&peer_);
    if (client_ < 0) return;
    session_.emplace(line_.panel());
    line_.clear();
    line_.clientSet(line_.panel());
    wire_.clear();
    session_->start(wire_);
    events.lineUp("connection from " + peer_ + " (RFC 2217)");
}

// Takes the connection off the listener, which would otherwise stay readable and wake poll() on
// each pass.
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
    // Settings that came with this read apply before its data is judged, so that line_ compares
    // with the client's current rate and frame.
    followSettings(events);
    if (data.empty()) return;
    data = line_.toPanel(data.data(), data.size());
    if (!data.empty()) events.bytesArrived(data.data(), data.size());
}

void Rfc2217Link::followSettings(LinkEvents& events) {
    if (!session_->takeChange()) return;
    line_.clientSet(session_->settings());
    std::string message = "the client set the line to " + sim::describeLineBriefly(session_->settings());
    if (garbled())
        message += "; the panel keeps " + rateAndFrame(line_.panel()) +
                   ", and each side reads the other's bytes as garbage";
    events.note(message);
}

// The display stays as it is: a new connection finds the same screen.
void Rfc2217Link::closeClient(const std::string& why, LinkEvents& events) {
    ::close(client_);
    // Cleared so that up(), watch() and nextCheck() see no client, and nothing owed to the old one
    // reaches the next.
    client_ = -1;
    session_.reset();
    line_.clear();
    wire_.clear();
    events.lineDown(why);
}

void Rfc2217Link::send(std::string& replies, LinkEvents& events) {
    if (client_ < 0) return;
    if (!replies.empty()) {
        line_.reply(reinterpret_cast<const uint8_t*>(replies.data()), replies.size(), sinceEpoch(Clock::now()));
        replies.clear();
    }
    release(events);
}

// A partial write leaves the rest at the front of wire_ for the next call, and a full socket
// leaves all of it. May close the client, so callers must not count on client_ afterwards.
void Rfc2217Link::release(LinkEvents& events) {
    std::vector<uint8_t> due;
    line_.takeRead(sinceEpoch(Clock::now()), due);
    for (uint8_t byte : due) sim::rfc2217::ServerSession::send(byte, wire_);
    if (wire_.empty()) return;
    const ssize_t n = ::write(client_, wire_.data(), wire_.size());
    if (n > 0) wire_.erase(wire_.begin(), wire_.begin() + n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR)
        closeClient("connection lost: " + std::string(std::strerror(errno)), events);
}

// Only replies waiting for their time need a timer; bytes already in wire_ wait for POLLOUT
// instead.
Link::Clock::time_point Rfc2217Link::nextCheck() const {
    if (client_ < 0 || line_.waiting() == 0) return Clock::time_point::max();
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(line_.nextRead()));
}

// One second's worth of frames: at 19200 8N1 a frame is 10 bits, about 521 microseconds, which
// gives 1920 bytes. At 300 baud that would be 30, so the minimum of 256 applies.
std::size_t Rfc2217Link::owedReplyBound() const {
    const auto frame = sim::frameTimeOf(lineSettings());
    return std::max(kMinOwedBound, std::size_t(std::chrono::seconds(1) / frame));
}

}  // namespace kelvo_display
