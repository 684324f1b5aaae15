// What the live view's tests share: reading PNG pictures, the frames of the
// event stream, a stream client that collects them, raw and slow clients for
// what no browser sends, and child processes (kelvo-display, the browser)
// that the tests start and end.
#ifndef ZADEVAZAD_TESTS_VIEW_VIEW_TEST_SUPPORT_H
#define ZADEVAZAD_TESTS_VIEW_VIEW_TEST_SUPPORT_H

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Client;
}

namespace view_test {

struct RgbPicture {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> rgb;  // three bytes a pixel, rows from the top
    const uint8_t* at(unsigned x, unsigned y) const { return &rgb[(std::size_t(y) * width + x) * 3]; }
};

// Empty with *error set when the bytes are no PNG.
std::optional<RgbPicture> decodePng(const std::string& bytes, std::string* error);
std::optional<RgbPicture> readPngFile(const std::string& path, std::string* error);

// One frame of the event stream (or the one built into the page).
struct Frame {
    uint64_t sequence = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // 30 bytes a row, the top row first
    int cursorMode = -1;
    std::string cursorShape;
    bool cursorBlinking = false;
    std::vector<std::pair<int, int>> cursorCells;  // [x, row from the top]
    std::string caption;
    bool lit(int x, int row) const { return pixels[std::size_t(row * (width / 8) + x / 8)] >> (7 - x % 8) & 1; }
    bool isCursorCell(int x, int row) const;
};

std::optional<Frame> parseFrame(const std::string& json);

// Reads /stream on a thread of its own and keeps every frame it gets.
class EventStream {
public:
    EventStream(const std::string& host, int port);
    ~EventStream();

    // Waits (at most `limit`) for a frame that satisfies `want`; returns the first such.
    std::optional<Frame> waitFor(const std::function<bool(const Frame&)>& want, std::chrono::milliseconds limit);
    std::vector<Frame> frames();
    // The status of the response once the stream has ended (0 while it runs).
    int status();

private:
    void onBytes(const char* data, std::size_t size);

    std::unique_ptr<httplib::Client> client_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::string pending_;
    std::vector<Frame> frames_;
    int status_ = 0;
    bool ended_ = false;
    std::thread thread_;
};

// A plain TCP connection to 127.0.0.1:`port`, for requests no browser sends.
class RawConnection {
public:
    // `receiveBuffer` > 0: a small socket receive buffer, for a client that never reads.
    explicit RawConnection(int port, int receiveBuffer = 0);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Sends `bytes` `times` over, while the other side takes them (each
    // write within a second); how many bytes went.
    std::size_t send(std::string_view bytes, std::size_t times = 1);
    // The status of the answer: 0 when the connection closed without one,
    // -1 when none came within `limit`.
    int answerStatus(std::chrono::milliseconds limit);

private:
    int fd_ = -1;
};

// A client that sends `head` one byte every `interval`, on a thread of its own.
class SlowClient {
public:
    SlowClient(int port, std::string head, std::chrono::milliseconds interval);
    ~SlowClient();
    SlowClient(const SlowClient&) = delete;
    SlowClient& operator=(const SlowClient&) = delete;

private:
    RawConnection connection_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};

// A program started by a test, its standard error read through a pipe.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv);
    ~Child();  // SIGTERM, then waits
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads standard error until a line contains `text`; returns that line
    // (empty after `limit` or at the end of the output).
    std::string lineContaining(const std::string& text, std::chrono::milliseconds limit);
    // Ends it with SIGTERM; the exit status, or 128 + signal.
    int terminate();

private:
    pid_t pid_ = -1;
    int errFd_ = -1;
    std::string buffered_;
    int status_ = -1;
};

// Runs a program to its end (killed after `limit`); its status and its
// standard output and error together.
struct Finished {
    int status = -1;
    bool timedOut = false;
    std::string output;
};
Finished runToEnd(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

}  // namespace view_test

#endif
