#include "sim/line/tcp_end.h"

#include "base/visible_text.h"
#include "base/event_fd.h"
#include "base/wait.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace sim {

namespace {

constexpr uint8_t kLinesOfAPeer = kModemCts | kModemDsr | kModemDcd;
constexpr std::size_t kReadChunk = 4096;
// The kernel would grow a socket's send buffer to megabytes, minutes of the
// line's bytes waiting for a peer that does not read, and may grow it again
// long after it looked full. A fixed size keeps what waits bounded, and when
// the far side stalls, the stall is seen as it is.
constexpr int kSendBufferBytes = 64 * 1024;
// What waits for the peer at most: the UART's bytes (in their own bound)
// and the protocol's answers.
constexpr std::size_t kMaxSending = 2 * ThreadedEnd::kFromUartBound;

std::string errorText(int error) { return std::strerror(error); }

}  // namespace

TcpEnd::TcpEnd(std::string name, std::string host, std::string port)
    : ThreadedEnd(std::move(name)),
      host_(std::move(host)),
      port_(std::move(port)),
      where_(visibleText(host_ + ":" + port_)) {
    holdUntilConnected();
    startThread();
}

TcpEnd::TcpEnd(std::string name, std::string host, std::string port, DeferStart)
    : ThreadedEnd(std::move(name)),
      host_(std::move(host)),
      port_(std::move(port)),
      where_(visibleText(host_ + ":" + port_)) {
    holdUntilConnected();
}

TcpEnd::~TcpEnd() { stopThread(); }

void TcpEnd::serve() {
    bool everUp = false;    // a connection has passed its probation
    bool saidDown = false;  // standard error's last word on the link: it is down
    while (!stopRequested()) {
        Attempt attempt = connectOnce();
        if (attempt.fd == -2) return;  // stopped while connecting
        if (attempt.fd >= 0) {
            int one = 1;  // one keystroke is one small segment: send it now (only slower without)
            (void)setsockopt(attempt.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            const Spell spell = exchange(attempt.fd, everUp, saidDown);
            ::close(attempt.fd);
            if (spell.end == Spell::kStopped) return;
            setLink(false, 0);
            if (spell.end == Spell::kGaveUp) return;  // the protocol has said why
            if (spell.end == Spell::kLost) {
                everUp = true;
                if (saidDown) {
                    tell(spell.event, spell.why);  // it came and went before it settled: said once
                } else {
                    report(spell.event, spell.why, "the connection to " + where_ + " is lost (" + spell.why +
                                                       "); the line leads nowhere, trying again in the background");
                    saidDown = true;
                }
                sleepUntil(Clock::now() + kRetryInterval, false);
                continue;
            }
            // Closed before its probation was over: as good as refused.
            attempt.failure = spell.event;
            attempt.why = spell.why;
        }
        if (!saidDown) {
            setLink(false, 0);  // what was held for the first attempt goes
            report(attempt.failure, attempt.why, "cannot connect to " + where_ + ": " + attempt.why +
                                                     "; the line leads nowhere, trying again in the background");
            saidDown = true;
        }
        sleepUntil(Clock::now() + kRetryInterval, false);
    }
}

// One round over the host's addresses within kConnectLimit.  fd -2: the
// stop came meanwhile.
TcpEnd::Attempt TcpEnd::connectOnce() {
    Attempt attempt;
    const auto deadline = Clock::now() + kConnectLimit;
    addrinfo* list = nullptr;
    int rc = 0;
    const addrinfo numeric = streamHints(AI_NUMERICHOST);
    if (getaddrinfo(host_.c_str(), port_.c_str(), &numeric, &list) != 0) {
        list = nullptr;
        // At most one at a time: an attempt that gave up leaves it to the next.
        if (!lookup_.started() && !lookup_.start(host_, port_, 0, &attempt.why)) {
            attempt.why = "cannot look the name up: " + attempt.why;
            return attempt;
        }
        if (!awaitLookup(deadline, attempt)) return attempt;
        rc = lookup_.result();
        if (rc == 0) list = lookup_.takeAddresses();
        else attempt.why = lookup_.failure();
        lookup_.forget();  // the next attempt looks again
    }
    if (rc != 0) {
        attempt.failure = LinkEvent::kRefused;
        return attempt;
    }
    for (addrinfo* a = list; a && attempt.fd < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            attempt.why = errorText(errno);
            continue;
        }
        (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            attempt.fd = fd;
        } else if (errno == EINPROGRESS) {
            attempt.fd = awaitConnect(fd, deadline, attempt);
            if (attempt.fd == -2) break;
        } else {
            attempt.failure = errno == ECONNREFUSED ? LinkEvent::kRefused : LinkEvent::kBroken;
            attempt.why = errorText(errno);
            ::close(fd);
        }
    }
    freeaddrinfo(list);
    return attempt;
}

// Waits for a name lookup; false (with `attempt` saying why) at the time
// limit or the stop.
bool TcpEnd::awaitLookup(Clock::time_point deadline, Attempt& attempt) {
    for (;;) {
        if (stopRequested()) {
            attempt.fd = -2;
            return false;
        }
        switch (lookup_.wait({wakeFd()}, deadline)) {
            case Waited::kReady: return true;
            case Waited::kStopped: drainWake(); break;  // a wake: the stop, or bytes from the UART
            case Waited::kTimedOut:
                attempt.failure = LinkEvent::kNoAnswer;
                attempt.why = "the name " + visibleText(host_) + " was not found within " +
                              std::to_string(kConnectLimit.count()) + " s";
                return false;
            case Waited::kFailed: attempt.why = errorText(errno); return false;
        }
    }
}

// Waits for a connection in progress; its fd when it is made, -1 when it
// failed or took too long (closed then), -2 on the stop.
int TcpEnd::awaitConnect(int fd, Clock::time_point deadline, Attempt& attempt) {
    for (;;) {
        if (stopRequested()) {
            ::close(fd);
            return -2;
        }
        const Waited waited = waitWritable(fd, {wakeFd()}, deadline);
        if (waited == Waited::kTimedOut) {
            attempt.failure = LinkEvent::kNoAnswer;
            attempt.why = "no answer within " + std::to_string(kConnectLimit.count()) + " s";
            ::close(fd);
            return -1;
        }
        if (waited == Waited::kFailed) {
            attempt.why = errorText(errno);
            ::close(fd);
            return -1;
        }
        if (waited == Waited::kStopped) {
            drainWake();  // a wake: the stop, or bytes from the UART
            continue;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        if (error == 0) return fd;
        attempt.failure = error == ECONNREFUSED ? LinkEvent::kRefused
                          : error == ETIMEDOUT  ? LinkEvent::kNoAnswer
                                                : LinkEvent::kBroken;
        attempt.why = errorText(error);
        ::close(fd);
        return -1;
    }
}

TcpEnd::Spell TcpEnd::exchange(int fd, bool wasUp, bool& saidDown) {
    std::deque<Outgoing> queued;
    std::vector<uint8_t> sending;
    if (begin(sending)) setLink(true, kLinesOfAPeer);
    bool hungUp = false;
    const Clock::time_point connectedAt = Clock::now();
    bool proven = false;   // past the probation: a connection, not a refusal
    bool settled = false;  // it has held long enough to be said
    auto prove = [&] {
        if (proven) return;
        proven = true;
        tell(LinkEvent::kConnected, where_);
    };
    auto ended = [&](LinkEvent event, std::string why) {
        const bool byThePeer = event == LinkEvent::kClosedByPeer;
        if (proven) return Spell{Spell::kLost, event, std::move(why)};
        return Spell{Spell::kTooShort, byThePeer ? LinkEvent::kRefused : event,
                     byThePeer ? "the peer closed the connection at once" : std::move(why)};
    };
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (!proven && now >= connectedAt + kProbation) prove();
        if (proven && !settled && now >= connectedAt + kSettleTime) {
            settled = true;
            if (saidDown) say((wasUp ? "connected again to " : "connected to ") + where_);
            saidDown = false;
        }
        if (sending.empty()) {
            takeOutgoing(queued, kFromUartBound);
            for (const Outgoing& op : queued) encode(op, sending);
            queued.clear();
        }
        if (stopRequested()) {
            flushOnStop(fd, sending);
            return {Spell::kStopped, LinkEvent::kBroken, {}};
        }
        const std::size_t room = roomToUart();
        // Reading stops while the UART's queue is full: the rest waits in
        // the socket, and TCP holds the peer back.  So it does while the
        // protocol's answers pile up for a peer that asks and never reads.
        const bool canRead = room > 0 && sending.size() < kMaxSending;
        const short events = short((canRead ? POLLIN : 0) | (sending.empty() ? 0 : POLLOUT));
        pollfd fds[2] = {{hungUp && room == 0 ? -1 : fd, events, 0}, {wakeFd(), POLLIN, 0}};
        std::optional<Clock::time_point> next = due();
        if (!settled) {
            const Clock::time_point mark = connectedAt + (proven ? kSettleTime : kProbation);
            next = next ? std::min(*next, mark) : mark;
        }
        const int timeout =
            next ? int(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(*next - now).count())) : -1;
        if (poll(fds, 2, timeout) < 0) {
            if (errno == EINTR) continue;
            return ended(LinkEvent::kBroken, errorText(errno));
        }
        if (fds[1].revents & POLLIN) drainWake();
        const short got = fds[0].revents;
        if (got & POLLERR) {
            int error = 0;
            socklen_t size = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
            return ended(error == ECONNRESET || error == EPIPE ? LinkEvent::kClosedByPeer : LinkEvent::kBroken,
                         errorText(error ? error : EPIPE));
        }
        if (got & (POLLIN | POLLHUP)) {
            if (room == 0) {
                hungUp = true;
                continue;
            }
        }
        if ((got & (POLLIN | POLLHUP)) && canRead) {
            uint8_t buf[kReadChunk];
            const ssize_t n = recv(fd, buf, std::min(room, sizeof buf), 0);
            if (n == 0) return ended(LinkEvent::kClosedByPeer, "closed by the peer");
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                return ended(errno == ECONNRESET ? LinkEvent::kClosedByPeer : LinkEvent::kBroken, errorText(errno));
            if (n > 0) {
                prove();  // a peer that speaks is there
                if (decode(buf, std::size_t(n), sending) == Verdict::kGiveUp) return {Spell::kGaveUp, {}, {}};
            }
        }
        if (const auto when = due(); when && Clock::now() >= *when)
            if (look(Clock::now(), sending) == Verdict::kGiveUp) return {Spell::kGaveUp, {}, {}};
        if (!sending.empty() && (got & POLLOUT)) {
            const ssize_t n = send(fd, sending.data(), sending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                return ended(errno == ECONNRESET || errno == EPIPE ? LinkEvent::kClosedByPeer : LinkEvent::kBroken,
                             errorText(errno));
            if (n > 0) sending.erase(sending.begin(), sending.begin() + n);
        }
    }
}

// What the UART has already put on the wire belongs to the peer even when
// the program ends right after it: the socket gets it until the deadline
// that the stop set, and what it did not take by then is said to be lost.
void TcpEnd::flushOnStop(int fd, std::vector<uint8_t>& sending) {
    std::deque<Outgoing> queued;
    takeOutgoing(queued, kFromUartBound);
    for (const Outgoing& op : queued) encode(op, sending);
    const auto deadline = finishBy();
    while (!sending.empty()) {
        const Waited waited = waitWritable(fd, {}, deadline);
        if (waited == Waited::kTimedOut) break;
        if (waited != Waited::kReady) continue;
        const ssize_t n = send(fd, sending.data(), sending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EINTR && errno != EAGAIN) break;
        if (n > 0) sending.erase(sending.begin(), sending.begin() + n);
    }
    if (!sending.empty())
        noteLoss(std::to_string(sending.size()) + " bytes that the line had sent did not reach " + where_ +
                 " before the end; they are lost");
}

}  // namespace sim
