// An MJPEG-over-HTTP server on the loopback address for the camera's tests:
// each connection is handed to a script that writes what the test wants
// (a well-behaved stream, a silence, a flood, a wrong answer).
#ifndef ZADEVAZAD_TESTS_CHECK_CAMERA_MJPEG_SERVER_H
#define ZADEVAZAD_TESTS_CHECK_CAMERA_MJPEG_SERVER_H

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelvo_check::camera::test {

class MjpegServer {
public:
    // One accepted connection, its request head read.
    class Connection {
    public:
        Connection(int fd, const std::atomic<bool>& ending) : fd_(fd), ending_(ending) {}
        const std::string& request() const { return request_; }
        // False once the client has gone or the server is ending.
        bool send(std::string_view bytes);
        // The stream's head and one part; false as send().
        bool sendHead(const std::string& boundary = "frame");
        bool sendPart(const std::string& jpeg, const std::string& boundary = "frame");
        // Sleeps, ending early when the server ends; false then.
        bool pause(std::chrono::milliseconds time);
        bool readRequest();

    private:
        int fd_;
        const std::atomic<bool>& ending_;
        std::string request_;
    };
    using Script = std::function<void(Connection&, int number)>;

    explicit MjpegServer(Script script);
    ~MjpegServer();
    MjpegServer(const MjpegServer&) = delete;
    MjpegServer& operator=(const MjpegServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "/stream") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int connections() const { return connections_.load(); }

private:
    void serve();

    Script script_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> ending_{false};
    std::atomic<int> connections_{0};
    std::mutex lock_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A JPEG of a flat grey `level`, `width` x `height`.
std::string greyJpeg(int level, int width = 320, int height = 240);

}  // namespace kelvo_check::camera::test

#endif
