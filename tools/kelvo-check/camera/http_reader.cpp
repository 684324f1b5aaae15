// The MJPEG-over-HTTP reader: one connection at a time, every wait on the
// socket also a wait on the stop, the stream taken apart by MjpegStream.
#include "tools/kelvo-check/camera/mjpeg_stream.h"
#include "tools/kelvo-check/camera/readers.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace kelvo_check::camera {
namespace {

// Bounds each wait, not a whole attempt: connectTo grants it afresh to every address it tries, so
// a host with two silent addresses can take 6 s, and sendAll grants it to each wait for room in
// the socket.
constexpr std::chrono::milliseconds kConnectLimit{3000};
// A connection that sends nothing for this long is made again.
constexpr std::chrono::milliseconds kQuietLimit{5000};
// Keeps a camera that refuses at once from being asked again in a tight loop. The pause goes
// through the store.
constexpr std::chrono::milliseconds kRetryPause{500};
constexpr std::size_t kReadSize = 64 * 1024;

// The cast matters: std::tolower is undefined for a negative char, which a byte above 127 can be.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Turns "p%40ss" into "p@ss". A '%' without two hex digits after it is kept as it stands, so a
// login that was never encoded mostly survives.
std::string percentDecoded(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Takes three bytes at a time as one 24-bit number and writes it as four 6-bit digits, with '='
// for the digits that missing bytes leave empty: "ab" gives 0x616200 and so "YWI=".
std::string base64(const std::string& in) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        const uint32_t n = uint32_t(uint8_t(in[i])) << 16 | (i + 1 < in.size() ? uint32_t(uint8_t(in[i + 1])) << 8 : 0) |
                           (i + 2 < in.size() ? uint32_t(uint8_t(in[i + 2])) : 0);
        out += kDigits[n >> 18 & 63];
        out += kDigits[n >> 12 & 63];
        out += i + 1 < in.size() ? kDigits[n >> 6 & 63] : '=';
        out += i + 2 < in.size() ? kDigits[n & 63] : '=';
    }
    return out;
}

// Waits for `events` on `fd` or for the stop; false on the stop or after
// `limit`.
bool awaitSocket(int fd, short events, const FrameStore& store, std::chrono::milliseconds limit) {
    // The stop has a descriptor of its own, so one poll wakes for either and no wait has to be cut
    // into short slices.
    pollfd polls[2] = {{fd, events, 0}, {store.stopFd(), POLLIN, 0}};
    const int n = ::poll(polls, 2, int(limit.count()));
    // The stop wins when both are ready. Errors and hang-ups also set revents, so true means only
    // that the next call on the socket will tell something.
    return n > 0 && !polls[1].revents && polls[0].revents;
}

// A connected socket, or -1 with `why`.
int connectTo(const HttpUrl& url, const FrameStore& store, std::string& why) {
    addrinfo hints{};
    // Without a socket type, getaddrinfo may list the same address once for each type, and the
    // loop would try it repeatedly.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &found); rc != 0) {
        why = "cannot be reached: no address for " + url.host + " (" + gai_strerror(rc) + ")";
        return -1;
    }
    int fd = -1;
    why = "cannot be reached";
    for (addrinfo* a = found; a && fd < 0 && !store.stopping(); a = a->ai_next) {
        // Non-blocking, so that connect returns at once with EINPROGRESS and the waiting is left
        // to awaitSocket, which the stop can end.
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            why = std::string("cannot be reached: ") + std::strerror(errno);
        } else if (!awaitSocket(fd, POLLOUT, store, kConnectLimit)) {
            why = "cannot be reached: no connection within " + std::to_string(kConnectLimit.count() / 1000) + " s";
        } else {
            // A socket becomes writable when the connection attempt ends, whether well or badly;
            // SO_ERROR says which.
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            if (error == 0) break;
            why = std::string("cannot be reached: ") + std::strerror(error);
        }
        ::close(fd);
        // Back to -1 so that the loop goes on to the next address, and so that the caller gets -1
        // when this was the last.
        fd = -1;
    }
    ::freeaddrinfo(found);
    return fd;
}

bool sendAll(int fd, const std::string& text, const FrameStore& store) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL makes a closed connection an error here instead of a SIGPIPE, which by
        // default would end the process.
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += std::size_t(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else if (!awaitSocket(fd, POLLOUT, store, kConnectLimit)) {
            return false;
        }
    }
    return true;
}

std::string request(const HttpUrl& url) {
    const bool v6 = url.host.find(':') != std::string::npos;
    // An IPv6 address needs its brackets again, since parseHttpUrl took them off for getaddrinfo:
    // "::1" with port 8080 becomes "[::1]:8080".
    std::string host = v6 ? "[" + url.host + "]" : url.host;
    if (url.port != "80") host += ":" + url.port;
    std::string text = "GET " + url.target + " HTTP/1.1\r\nHost: " + host +
                       "\r\nUser-Agent: kelvo-check\r\nAccept: multipart/x-mixed-replace, */*\r\nConnection: close\r\n";
    if (!url.login.empty()) text += "Authorization: Basic " + base64(url.login) + "\r\n";
    return text + "\r\n";
}

// readHttpMjpeg acts on kStopped and kNotMjpeg by name; for kLost and kFailed alike it goes by
// whether frames ever came.
enum class Outcome : uint8_t { kStopped, kLost, kNotMjpeg, kFailed };

// One connection, read until it ends or the stop.  `why` says how it ended.
Outcome readConnection(int fd, const HttpUrl& url, FrameStore& store, bool& framesCame, std::string& why) {
    const FrameSourceOptions& options = store.options();
    MjpegStream::Limits limits;
    limits.part = options.maxJpegBytes;
    // Runs inside stream.feed on this same thread, so a pause in it also holds up the reading. It
    // reads the size from the JPEG's header first, so a picture that is too large is refused
    // before its bytes are copied.
    MjpegStream stream(limits, [&](std::string_view part) {
        JpegSize size;
        if (!readJpegSize(part, size)) {
            store.refuse("no jpeg", "a part that is no JPEG picture; such parts are passed over");
            return;
        }
        if (store.tooLarge(size.width, size.height)) {
            store.refuseTooLarge(size.width, size.height);
            return;
        }
        Frame frame;
        frame.arrived = Clock::now();
        frame.width = size.width;
        frame.height = size.height;
        // A copy, because the part is a view into the stream's buffer that ends with this call.
        frame.jpeg = std::make_shared<const std::string>(part);
        const Clock::time_point nextRead = store.put(std::move(frame));
        framesCame = true;
        // A source faster than the bound waits in the kernel's buffers.
        if (const auto early = nextRead - Clock::now(); early > Clock::duration::zero())
            store.pause(std::chrono::duration_cast<std::chrono::milliseconds>(early) + std::chrono::milliseconds(1));
    });
    if (!sendAll(fd, request(url), store)) {
        why = "took no request";
        return store.stopping() ? Outcome::kStopped : Outcome::kFailed;
    }
    std::string buffer(kReadSize, '\0');
    // The count at the last report. The stream's count only grows, so a rise means that the latest
    // bytes held at least one more refused part.
    std::size_t refusedSaid = 0;
    for (;;) {
        if (!awaitSocket(fd, POLLIN, store, kQuietLimit)) {
            if (store.stopping()) return Outcome::kStopped;
            why = "sent nothing for " + std::to_string(kQuietLimit.count() / 1000) + " s";
            return Outcome::kLost;
        }
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        // poll may report a socket ready that then has nothing to read; that is no loss, so wait
        // again.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            why = n == 0 ? "closed the connection" : std::string("lost the connection: ") + std::strerror(errno);
            return framesCame ? Outcome::kLost : Outcome::kFailed;
        }
        stream.feed(std::string_view(buffer.data(), std::size_t(n)));
        if (stream.partsRefused() > refusedSaid) {
            refusedSaid = stream.partsRefused();
            store.refuse("part too large", "a part larger than " + std::to_string(options.maxJpegBytes) +
                                               " bytes; such parts are passed over unread");
        }
        // Asked before failed(), because the stream sets both for another content type and this
        // answer must not be taken for a plain failure.
        if (stream.notMultipart() && !framesCame) return Outcome::kNotMjpeg;
        if (stream.failed()) {
            why = stream.failure();
            return framesCame ? Outcome::kLost : Outcome::kFailed;
        }
        if (store.stopping()) return Outcome::kStopped;
    }
}

}  // namespace

// Splits scheme, login, host, port and target. Without a login or a port the fields of `parsed`
// keep what they held, and after false some may already be overwritten.
bool parseHttpUrl(const std::string& url, HttpUrl& parsed) {
    if (lower(url.substr(0, 7)) != "http://") return false;
    std::string rest = url.substr(7);
    const std::size_t end = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, end);
    std::string target = end == std::string::npos ? "/" : rest.substr(end);
    target = target.substr(0, target.find('#'));
    if (target.empty() || target[0] != '/') target = "/" + target;
    // The last '@' ends the login, so an unencoded one in a password does no harm: "u:p@ss@cam" is
    // login "u:p@ss" and host "cam".
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
        parsed.login = percentDecoded(authority.substr(0, at));
        authority = authority.substr(at + 1);
    }
    std::string port;
    // In brackets the colons belong to the address: "[::1]:8080" gives host "::1" and port "8080".
    // Only a colon may follow the closing bracket.
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        parsed.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return false;
            port = authority.substr(close + 2);
        }
    } else {
        const std::size_t colon = authority.find(':');
        parsed.host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
    }
    if (parsed.host.empty()) return false;
    if (!port.empty()) {
        // The length is checked first, so that std::stoi sees at most five digits and cannot throw
        // for a number out of range.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoi(port) < 1 || std::stoi(port) > 65535)
            return false;
        parsed.port = port;
    }
    // What goes on the request line must not end it early.
    if (target.find_first_of("\r\n ") != std::string::npos) return false;
    parsed.target = target;
    return true;
}

std::string shownSource(const std::string& source) {
    const std::size_t scheme = source.find("://");
    if (scheme == std::string::npos) return source;
    const std::size_t start = scheme + 3;
    const std::size_t end = source.find_first_of("/?#", start);
    // Searching back from the end of the authority keeps an '@' in the path or query from being
    // taken for the login's end.
    const std::size_t at = source.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < start) return source;
    const std::size_t colon = source.find(':', start);
    if (colon == std::string::npos || colon > at) return source;
    return source.substr(0, colon + 1) + "***" + source.substr(at);
}

// Connects again and again until the stop. Before the first frame, any failure is final; after it,
// each one is taken for a loss that may heal.
bool readHttpMjpeg(const HttpUrl& url, FrameStore& store) {
    store.describe("MJPEG over HTTP");
    bool framesCame = false;
    bool lossSaid = false;
    while (!store.stopping()) {
        std::string why;
        const int fd = connectTo(url, store, why);
        Outcome outcome = Outcome::kFailed;
        bool framesNow = false;
        if (fd >= 0) {
            outcome = readConnection(fd, url, store, framesNow, why);
            ::close(fd);
        }
        // A loss after frames came again is a new one, and said again.
        if (framesNow) lossSaid = false;
        framesCame = framesCame || framesNow;
        if (outcome == Outcome::kStopped || store.stopping()) break;
        // False only while no frame has ever come: the server answered, but with something other
        // than a multipart stream. Every other ending returns true.
        if (outcome == Outcome::kNotMjpeg && !framesCame) return false;
        if (!framesCame) {
            store.failed(why);
            break;
        }
        // One notice for each loss, however many attempts it takes to get frames again.
        if (!lossSaid) {
            store.notice("the camera " + store.shownSource() + " " + why + "; connecting again");
            lossSaid = true;
        }
        store.pause(kRetryPause);
    }
    return true;
}

}  // namespace kelvo_check::camera
