/*
 * Stands between one check and a display on loopback and spoils the traffic as its `Fault` asks.
 * The constructor listens and starts a thread that serves a single connection. Bytes toward the
 * display are passed on one by one or dropped; bytes coming back are decoded into replies, changed
 * or swallowed, written out again and queued until they are due. One poll loop does all this, so
 * its state needs no lock, and a byte in a pipe lets the destructor end it at any moment.
 */
#include "tests/check/fault_proxy.h"

#include "sim/display/frame_decoder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <deque>

namespace check_test {
namespace {

using Clock = std::chrono::steady_clock;
using sim::display::DecodedReply;

// Port 0 asks the system for a free port when the address is bound.
sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    return a;
}

// One send may take only part of the bytes, hence the loop. It gives up quietly when the peer is
// gone, and MSG_NOSIGNAL keeps that from killing the test process with SIGPIPE.
void sendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += std::size_t(n);
    }
}

// The reply's bytes as they were on the line.
std::string bytesOf(const DecodedReply& r) {
    switch (r.kind) {
    case DecodedReply::Kind::Reply:
        // Puts back the frame the decoder took off: letters "?V" with the text "1.2" become ESC,
        // "?V1.2" and ";".
        return "\x1b" + (r.query ? std::string(r.query->letters) : std::string()) + r.text + ";";
    case DecodedReply::Kind::Ack: return "\x06";
    case DecodedReply::Kind::Nak: return "\x15";
    case DecodedReply::Kind::Stray: return std::string(1, char(r.byte));
    case DecodedReply::Kind::Malformed: return r.text;
    }
    return {};
}

bool answers(const DecodedReply& r, std::string_view letters) {
    return r.kind == DecodedReply::Kind::Reply && r.query && r.query->letters == letters;
}

// Follows the bytes toward the display, to find the first digit of each
// drawing command.
class DrawingDigits {
public:
    // Whether `byte` is the first number's first digit of a drawing command.
    bool isFirst(char byte) {
        // ESC starts a new command, letters are collected, and the first other byte ends them. In
        // ESC "GL12" the "1" gives true and the "2" false, since the letters are over by then.
        if (byte == '\x1b') {
            letters_.clear();
            inLetters_ = true;
            return false;
        }
        if (!inLetters_) return false;
        if (std::isalpha(static_cast<unsigned char>(byte))) {
            letters_ += byte;
            return false;
        }
        inLetters_ = false;
        const bool drawing = letters_ == "GL" || letters_ == "GR" || letters_ == "GfR" || letters_ == "GK" ||
                             letters_ == "GE";
        return drawing && std::isdigit(static_cast<unsigned char>(byte));
    }

private:
    std::string letters_;
    bool inLetters_ = false;
};

}  // namespace

FaultProxy::FaultProxy(int displayPort, Fault fault) : displayPort_(displayPort), fault_(std::move(fault)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 1);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { serve(); });
}

FaultProxy::~FaultProxy() {
    // Wakes the thread from whichever poll it is in. The descriptors are closed only after the
    // join, because the thread still uses them until then.
    if (stopPipe_[1] >= 0) [[maybe_unused]] auto n = ::write(stopPipe_[1], "s", 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : {listener_, stopPipe_[0], stopPipe_[1]})
        if (fd >= 0) ::close(fd);
}

void FaultProxy::serve() {
    pollfd waiting[2] = {{stopPipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    if (::poll(waiting, 2, -1) <= 0 || waiting[0].revents) return;
    const int check = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int display = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(displayPort_);
    const int one = 1;
    ::setsockopt(check, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(display, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (check < 0 || ::connect(display, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (check >= 0) ::close(check);
        ::close(display);
        return;
    }

    long toDisplayCount = 0;
    long drawingCount = 0;
    enum class Drawing { kNo, kAfterEsc, kInside } drawing = Drawing::kNo;
    DrawingDigits drawingDigits;
    bool muted = false;
    std::size_t repliesSeen = 0;
    // Replies with the time each is due. The punctual ones come first and the rest share one
    // delay, so due times never decrease and looking at the front is enough.
    std::deque<std::pair<Clock::time_point, std::string>> toCheck;
    sim::display::FrameDecoder commands([&](const sim::display::Decoded& d) {
        if (d.kind == sim::display::Decoded::Kind::Malformed && fault_.muteAfterMalformed) muted = true;
    });
    sim::display::ReplyDecoder replies([&](const DecodedReply& reply) {
        if (muted || (fault_.swallowAck && reply.kind == DecodedReply::Kind::Ack)) return;
        DecodedReply r = reply;
        // Adds one to the number before the comma and keeps the rest: "12,5" becomes "13,5".
        if (fault_.shiftTextPosition && answers(r, "T?P")) r.text = std::to_string(std::atoi(r.text.c_str()) + 1) +
                                                                     r.text.substr(r.text.find(','));
        if (!fault_.version.empty() && answers(r, "?V")) r.text = fault_.version;
        std::string bytes = bytesOf(r);
        if (fault_.replyBytes > 0) {
            // Cuts or lengthens the reply to the wanted size; the loop then overwrites all of it
            // with 0, 1, 2 and so on, starting again at 0 after 255.
            bytes.resize(fault_.replyBytes);
            for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i & 0xFF);
        }
        const bool punctual = repliesSeen++ < fault_.punctualReplies;
        toCheck.emplace_back(Clock::now() + (punctual ? std::chrono::milliseconds(0) : fault_.delay), std::move(bytes));
    });

    for (;;) {
        int timeout = 100;
        if (!toCheck.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(toCheck.front().first - Clock::now());
            // The cast rounds down, so 0.6 ms left would give 0 and make the loop spin; the added
            // 1 lets poll sleep past the due time. An overdue reply gives 0, not a negative
            // timeout, which would wait forever.
            timeout = std::max(0, std::min(timeout, int(left.count()) + 1));
        }
        // A socket is nearly always writable, so asking for POLLOUT without a flood would make
        // each poll return at once.
        const short toCheckEvents = short(POLLIN | (fault_.flood ? POLLOUT : 0));
        pollfd p[3] = {{stopPipe_[0], POLLIN, 0}, {check, toCheckEvents, 0}, {display, POLLIN, 0}};
        if (::poll(p, 3, timeout) < 0) break;
        if (p[0].revents) break;
        char buffer[4096];
        if (fault_.flood && (p[1].revents & POLLOUT)) {
            const std::string ff(4096, '\xFF');
            if (::send(check, ff.data(), ff.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) break;
        }
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(check, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            std::string out;
            for (ssize_t i = 0; i < n; ++i) {
                // With 3, bytes 3, 6, 9 and so on are lost, counted over the whole connection. A
                // lost byte is not seen by the trackers below either, so they follow what the
                // display really gets.
                if (fault_.dropEvery > 0 && ++toDisplayCount % fault_.dropEvery == 0) continue;
                // Inside a drawing command: after ESC G, up to its ';'.
                const char c = buffer[i];
                // Both states must be inside, which spares the ESC, the "G" and the closing ";"
                // from this fault: only bytes between them are counted and dropped.
                const Drawing was = drawing;
                if (c == '\x1b') drawing = Drawing::kAfterEsc;
                else if (was == Drawing::kAfterEsc) drawing = c == 'G' ? Drawing::kInside : Drawing::kNo;
                else if (c == ';') drawing = Drawing::kNo;
                if (was == Drawing::kInside && drawing == Drawing::kInside && fault_.dropInDrawingEvery > 0 &&
                    ++drawingCount % fault_.dropInDrawingEvery == 0)
                    continue;
                if (drawingDigits.isFirst(buffer[i]) && fault_.dropInDrawings) continue;
                commands.feed(uint8_t(buffer[i]));
                out += buffer[i];
            }
            sendAll(display, out);
        }
        if (p[2].revents) {
            const ssize_t n = ::recv(display, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) replies.feed(uint8_t(buffer[i]));
        }
        while (!toCheck.empty() && toCheck.front().first <= Clock::now()) {
            sendAll(check, toCheck.front().second);
            toCheck.pop_front();
        }
    }
    ::close(check);
    ::close(display);
}

}  // namespace check_test
