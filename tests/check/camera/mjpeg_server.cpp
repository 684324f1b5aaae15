/*
 * Answers HTTP clients on the loopback address with whatever a test's script writes. One thread
 * accepts connections and gives each a worker thread, which reads the request head and then runs
 * the script with the connection and its number, counted from 0. The accept loop and the
 * connections' waits watch one atomic flag that the destructor sets, and they wait in short turns
 * so that they notice it without being woken.
 */
#include "tests/check/camera/mjpeg_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

namespace kelvo_check::camera::test {

bool MjpegServer::Connection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (ending_) return false;
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        // The poll only says that there is some room: MSG_DONTWAIT sends what fits instead of
        // blocking on the rest, and MSG_NOSIGNAL turns a client that has gone into an error here,
        // where SIGPIPE would end the test process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

bool MjpegServer::Connection::sendHead(const std::string& boundary) {
    return send("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=" + boundary + "\r\n\r\n");
}

bool MjpegServer::Connection::sendPart(const std::string& jpeg, const std::string& boundary) {
    return send("--" + boundary + "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) +
                "\r\n\r\n") &&
           send(jpeg) && send("\r\n");
}

bool MjpegServer::Connection::pause(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (!ending_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !ending_;
}

bool MjpegServer::Connection::readRequest() {
    char buffer[4096];
    while (request_.find("\r\n\r\n") == std::string::npos && request_.size() < 65536) {
        pollfd p{fd_, POLLIN, 0};
        if (ending_) return false;
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        request_.append(buffer, std::size_t(n));
    }
    return true;
}

MjpegServer::MjpegServer(Script script) : script_(std::move(script)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listenFd_, 8);
    // The port was left 0, so bind() took a free one; it is read back for port() and url().
    socklen_t size = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { serve(); });
}

MjpegServer::~MjpegServer() {
    ending_ = true;
    // The acceptor goes first, as it alone adds workers. A script must return once send() or
    // pause() gives false, or the joins below wait for it.
    acceptor_.join();
    std::lock_guard hold(lock_);
    for (auto& w : workers_) w.join();
    ::close(listenFd_);
}

void MjpegServer::serve() {
    while (!ending_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int number = connections_++;
        std::lock_guard hold(lock_);
        workers_.emplace_back([this, fd, number] {
            Connection c(fd, ending_);
            if (c.readRequest()) script_(c, number);
            ::close(fd);
        });
    }
}

std::string greyJpeg(int level, int width, int height) {
    std::vector<uint8_t> bytes;
    // cv::Mat takes rows before columns, hence height first.
    cv::imencode(".jpg", cv::Mat(height, width, CV_8UC3, cv::Scalar(level, level, level)), bytes);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace kelvo_check::camera::test
