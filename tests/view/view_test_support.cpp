/*
 * Gives the tests PNG decoding, a small reader for the stream's JSON frames, network clients and
 * child processes. EventStream's thread cuts the response into events, parseFrame turns frame
 * events into Frames, and waitFor wakes on a condition variable to look through what has been
 * collected; one mutex guards the frames and status they share. RawConnection is the bare socket
 * under SlowClient, whose thread sends through it. Child and runToEnd both start programs through
 * spawn and read them through a pipe, each read held to a deadline on the steady clock.
 */
#include "tests/view/view_test_support.h"

#include "tests/support/child_environment.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace view_test {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<RgbPicture> finishRead(png_image& image, std::string* error) {
    // The format comes first because PNG_IMAGE_SIZE works from it: RGB means width * height * 3
    // bytes, so a 2 by 2 picture needs 12. The row stride of 0 asks for rows without padding,
    // which RgbPicture::at counts on.
    image.format = PNG_FORMAT_RGB;
    RgbPicture picture;
    picture.width = image.width;
    picture.height = image.height;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
        if (error) *error = image.message;
        return std::nullopt;
    }
    return picture;
}

std::vector<uint8_t> base64Decode(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int v = value(c);
        // Characters outside the alphabet, such as '=' padding and line breaks, are passed over.
        if (v < 0) continue;
        // Each character adds six bits, and a byte goes out once eight are waiting. For "TWFu",
        // 'T' (19) and 'W' (22) make 1238 in 12 bits; shifted right by 4 that is 77, 'M', and 4
        // bits wait for the next character.
        bits = bits << 6 | uint32_t(v);
        if ((count += 6) >= 8) {
            count -= 8;
            out.push_back(uint8_t(bits >> count));
        }
    }
    return out;
}

// The number after "key": in `json`, searching from `from`.
std::optional<long long> numberAfter(const std::string& json, const std::string& key, std::size_t from = 0) {
    const auto at = json.find("\"" + key + "\":", from);
    if (at == std::string::npos) return std::nullopt;
    // Passes over the key, its two quotes and the colon, 6 characters for "seq":12, and std::stoll
    // then stops at the first character that is no digit. It throws when no number follows.
    return std::stoll(json.substr(at + key.size() + 3));
}

std::string stringAfter(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\":\"");
    if (at == std::string::npos) return {};
    // The value's opening quote was matched too, hence 4 and not 3. The value runs to the next
    // quote, with escapes kept as they stand.
    const auto start = at + key.size() + 4;
    return json.substr(start, json.find('"', start) - start);
}

// A program ended by a signal reports as in a shell: SIGTERM, 15, gives 143.
int exitStatus(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

pid_t spawn(const std::vector<std::string>& argv, int outFd, int errFd) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Whatever allocates is done before fork: another thread may hold the allocator's lock at that
    // moment, and in the child nobody would release it.
    std::vector<std::string> env = test_support::inheritedEnvironment();
    const std::vector<char*> envp = test_support::pointersTo(env);
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        // dup2 leaves close-on-exec off on the copy, so the new program keeps its standard
        // descriptors while the pipe's own ones close at execve. A negative descriptor sends the
        // output to /dev/null.
        dup2(outFd >= 0 ? outFd : devNull, STDOUT_FILENO);
        dup2(errFd >= 0 ? errFd : devNull, STDERR_FILENO);
        // execve searches no PATH, so args[0] must be a path. When it fails, _exit ends the child
        // without running the parent's exit handlers or flushing its copied stdio buffers.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    return pid;
}

}  // namespace

std::optional<RgbPicture> decodePng(const std::string& bytes, std::string* error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        if (error) *error = image.message;
        return std::nullopt;
    }
    return finishRead(image, error);
}

std::optional<RgbPicture> readPngFile(const std::string& path, std::string* error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        if (error) *error = image.message;
        return std::nullopt;
    }
    return finishRead(image, error);
}

bool Frame::isCursorCell(int x, int row) const {
    return std::find(cursorCells.begin(), cursorCells.end(), std::pair{x, row}) != cursorCells.end();
}

std::optional<Frame> parseFrame(const std::string& json) {
    Frame f;
    const auto seq = numberAfter(json, "seq");
    const auto width = numberAfter(json, "width");
    const auto height = numberAfter(json, "height");
    const auto cursorAt = json.find("\"cursor\":");
    if (!seq || !width || !height || cursorAt == std::string::npos) return std::nullopt;
    f.sequence = uint64_t(*seq);
    f.width = int(*width);
    f.height = int(*height);
    f.pixels = base64Decode(stringAfter(json, "pixels"));
    // One bit a pixel: a width of 240 gives 30 bytes a row, so 64 rows need 1920. Frame::lit
    // indexes without a check and relies on this size.
    if (f.pixels.size() != std::size_t(f.width / 8 * f.height)) return std::nullopt;
    // Searched from the cursor object on, so that a "mode" earlier in the text is not taken for
    // the cursor's.
    f.cursorMode = int(numberAfter(json, "mode", cursorAt).value_or(-1));
    f.cursorShape = stringAfter(json, "shape");
    f.cursorBlinking = json.find("\"blinking\":true", cursorAt) != std::string::npos;
    f.caption = stringAfter(json, "caption");
    const auto cells = json.find("\"cells\":[", cursorAt);
    if (cells == std::string::npos) return std::nullopt;
    // Nine characters lead to the first inner '[', and the length takes in the first ']' of the
    // closing pair. "cells":[[3,0],[4,0]] leaves [3,0],[4,0], and the loop reads a pair at each
    // '['.
    const std::string list = json.substr(cells + 9, json.find("]]", cells) - cells - 8);
    for (std::size_t at = list.find('['); at != std::string::npos; at = list.find('[', at + 1)) {
        int x = 0, row = 0;
        if (std::sscanf(list.c_str() + at, "[%d,%d]", &x, &row) == 2) f.cursorCells.emplace_back(x, row);
    }
    return f;
}

EventStream::EventStream(const std::string& host, int port)
    : client_(std::make_unique<httplib::Client>(host, port)) {
    client_->set_read_timeout(15, 0);
    // Started in the constructor's body, when the members it uses have been built. Get returns
    // when the response ends, fails or stays silent for 15 seconds, and ended_ then releases a
    // waiting test.
    thread_ = std::thread([this] {
        auto result = client_->Get(
            "/stream",
            [this](const httplib::Response& response) {
                std::lock_guard lock(mutex_);
                status_ = response.status;
                return true;
            },
            [this](const char* data, std::size_t size) {
                onBytes(data, size);
                return true;
            });
        std::lock_guard lock(mutex_);
        ended_ = true;
        arrived_.notify_all();
    });
}

EventStream::~EventStream() {
    // Stopping the client makes a blocked Get return; without it the join would wait for the
    // server to end the stream or for the read timeout.
    client_->stop();
    thread_.join();
}

void EventStream::onBytes(const char* data, std::size_t size) {
    std::lock_guard lock(mutex_);
    pending_.append(data, size);
    // Chunks break anywhere, so an event is taken only once its blank line is there, and the rest
    // stays in pending_ for the next chunk.
    for (auto end = pending_.find("\n\n"); end != std::string::npos; end = pending_.find("\n\n")) {
        const std::string event = pending_.substr(0, end);
        pending_.erase(0, end + 2);
        const auto data = event.find("data: ");
        if (event.find("event: frame") == std::string::npos || data == std::string::npos) continue;
        if (auto frame = parseFrame(event.substr(data + 6))) frames_.push_back(std::move(*frame));
    }
    arrived_.notify_all();
}

// Looks through the frames from the first at each wake-up, so one that came before the call counts
// too. `want` runs with the mutex held and must not call back into this object. An ended stream
// gives up at once instead of using up `limit`.
std::optional<Frame> EventStream::waitFor(const std::function<bool(const Frame&)>& want,
                                          std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    std::optional<Frame> found;
    arrived_.wait_for(lock, limit, [&] {
        for (const auto& f : frames_)
            if (want(f)) {
                found = f;
                return true;
            }
        return ended_;
    });
    return found;
}

std::vector<Frame> EventStream::frames() {
    std::lock_guard lock(mutex_);
    return frames_;
}

// Set as soon as the response's headers are in; 0 means that no response has come.
int EventStream::status() {
    std::lock_guard lock(mutex_);
    return status_;
}

RawConnection::RawConnection(int port, int receiveBuffer) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connect, because the handshake already settles how the receive window is scaled.
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) close(fd_);
}

std::size_t RawConnection::send(std::string_view bytes, std::size_t times) {
    std::size_t sent = 0;
    for (std::size_t i = 0; i < times; ++i)
        for (std::size_t at = 0; at < bytes.size();) {
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0) return sent;
            // MSG_DONTWAIT takes a partial write rather than blocking past the poll's second, and
            // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end
            // the test program. The count is of bytes the kernel took, which the peer may not have
            // read.
            const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN) return sent;
            if (n > 0) {
                at += std::size_t(n);
                sent += std::size_t(n);
            }
        }
    return sent;
}

int RawConnection::answerStatus(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    std::string got;
    while (got.find("\r\n") == std::string::npos) {
        // Worked out anew each round, so an answer that trickles in cannot stretch the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{fd_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, int(left)) <= 0) return -1;
        char buf[256];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, std::size_t(n));
    }
    int status = 0;
    // "HTTP/1.1 408 Request Timeout" gives 408: the minor version is read and dropped.
    return std::sscanf(got.c_str(), "HTTP/1.%*d %d", &status) == 1 ? status : 0;
}

SlowClient::SlowClient(int port, std::string head, std::chrono::milliseconds interval)
    : connection_(port), thread_([this, head = std::move(head), interval] {
          std::unique_lock lock(mutex_);
          for (char c : head) {
              if (connection_.send(std::string_view(&c, 1)) != 1) return;
              // The wait gives up the mutex, which lets the destructor set stopping_ and cut the
              // interval short.
              if (stop_.wait_for(lock, interval, [this] { return stopping_; })) return;
          }
      }) {}

SlowClient::~SlowClient() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    thread_.join();
}

Child::Child(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
    pid_ = spawn(argv, -1, pipeFds[1]);
    // The parent's copy of the write end must go, or reading would never see the end of the output
    // after the child exits.
    close(pipeFds[1]);
    errFd_ = pipeFds[0];
}

Child::~Child() {
    terminate();
    if (errFd_ >= 0) close(errFd_);
}

// Lines passed over are gone for later calls, so ask for lines in the order they are printed. Text
// already buffered is searched before any waiting, and a last line without a newline is not
// returned.
std::string Child::lineContaining(const std::string& text, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        for (auto nl = buffered_.find('\n'); nl != std::string::npos; nl = buffered_.find('\n')) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            if (line.find(text) != std::string::npos) return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{errFd_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, int(left)) <= 0) return {};
        char buf[512];
        const ssize_t n = read(errFd_, buf, sizeof buf);
        if (n <= 0) return {};
        buffered_.append(buf, std::size_t(n));
    }
}

int Child::terminate() {
    // The check keeps kill from ever getting -1, which would signal every process it may reach.
    // Once the child is reaped, further calls, the destructor's among them, return the stored
    // status.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int raw = 0;
        waitpid(pid_, &raw, 0);
        status_ = exitStatus(raw);
        pid_ = -1;
    }
    return status_;
}

Finished runToEnd(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    Finished result;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    // Both outputs share one pipe, so the text keeps the order in which it was written.
    const pid_t pid = spawn(argv, pipeFds[1], pipeFds[1]);
    close(pipeFds[1]);
    const auto end = Clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{pipeFds[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, int(std::max<long long>(left, 0))) <= 0) {
            result.timedOut = true;
            // What was read so far stays in the output, and the waitpid below still reaps the
            // child, normally with status 137 (128 + SIGKILL's 9).
            kill(pid, SIGKILL);
            break;
        }
        char buf[4096];
        const ssize_t n = read(pipeFds[0], buf, sizeof buf);
        if (n <= 0) break;
        result.output.append(buf, std::size_t(n));
    }
    close(pipeFds[0]);
    int raw = 0;
    waitpid(pid, &raw, 0);
    result.status = exitStatus(raw);
    return result;
}

}  // namespace view_test
