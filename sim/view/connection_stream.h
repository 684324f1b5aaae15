// One accepted connection of the live view, as cpp-httplib reads and writes
// it.  Every wait is a poll() with an end, so a connection never holds its
// worker longer than its limits, and a socket shut down from another thread
// (the view's end) wakes it at once.
//
// The head of each request (request line and header lines) is bounded in
// bytes, in lines and in time; once it is complete nothing more is read for
// that request, since the view takes no bodies.  A head cut short says why
// (headRefusal()), and the library's own answer to the half-read head is
// dropped so that the caller can send the right one with sendRaw().
// Internal to the view: it speaks cpp-httplib's Stream interface.
#ifndef ZADEVAZAD_SIM_VIEW_CONNECTION_STREAM_H
#define ZADEVAZAD_SIM_VIEW_CONNECTION_STREAM_H

#include <httplib.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <string_view>

namespace sim::view {

class ConnectionStream final : public httplib::Stream {
public:
    struct Limits {
        std::size_t headBytes;
        std::size_t headLines;
        std::chrono::milliseconds headTime;
        // For each write to make progress; a reader that stopped reading is let go after it.
        std::chrono::milliseconds writeTime;
    };

    // The descriptor stays the caller's: this never closes it.
    ConnectionStream(int fd, const Limits& limits);

    // Waits at most `idle` for the first byte of another request.
    bool awaitRequest(std::chrono::milliseconds idle);
    // A new request's head begins: its byte, line and time budgets start.
    void beginHead();
    // The head is complete: reads fail until the next beginHead().
    void endHead();
    // 408, 414 or 431 when the head was cut short, else 0 (also for a client
    // that sent nothing at all before its time was up).
    int headRefusal() const { return headRefusal_; }
    // Writes `bytes` whole, whatever the head's state; false when the client
    // did not take them in time.
    bool sendRaw(std::string_view bytes);
    // Half-closes and reads what the client still sends, for at most `limit`
    // or `maxBytes`, so that closing does not reset the connection before
    // the client has read its answer.
    void linger(std::chrono::milliseconds limit, std::size_t maxBytes);

    bool is_readable() const override;
    // False once the client hung up or a write failed; never waits.
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fd_; }

private:
    using Clock = std::chrono::steady_clock;
    enum class Fill { Data, End, TimedOut };

    Fill fill(Clock::time_point deadline);
    std::size_t buffered() const { return end_ - begin_; }
    ssize_t cutHead(int status);
    ssize_t sendSome(const char* ptr, std::size_t size);

    const int fd_;
    const Limits limits_;
    bool inHead_ = false;
    std::size_t headBytes_ = 0;
    std::size_t headLines_ = 0;
    Clock::time_point headDeadline_{};
    int headRefusal_ = 0;
    bool muted_ = false;  // the head was cut short: the library's answer is not sent
    bool writeFailed_ = false;

    std::array<char, 4096> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace sim::view

#endif
