/*
 * Runs the display program as a child process, gathers what it prints, and acts as its TCP peer.
 * The constructor forks the child with its output on a terminal or a pipe. From then on the output
 * is read only inside waitFor() and wait(), which call readSome() to append to one buffer. Ending
 * goes through stop() and wait(), which also reap the child. The flood helpers write until the
 * receiver stops taking bytes, then check the child's peak memory, so it must still be running.
 */
#include "tests/tools/kelvo_process.h"

#include "tests/tools/tool_exec.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace kelvo_test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using tool_test::msUntil;

}  // namespace

KelvoProcess::KelvoProcess(const std::vector<std::string>& args, Output output, int columns, int lines,
                           const std::vector<std::string>& settings) {
    if (output == Output::Terminal) {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(lines);
        const tool_test::ToolExec tool(KELVO_DISPLAY_PATH, args, settings);
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) tool.exec();
        return;
    }
    int errPipe[2];
    // Close-on-exec keeps both pipe ends out of the program; the copy that dup2 puts on standard
    // error does not inherit the flag and stays open.
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return;
    const tool_test::ToolExec tool(KELVO_DISPLAY_PATH, args, settings);
    pid_ = ::fork();
    if (pid_ == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        tool.exec();
    }
    ::close(errPipe[1]);
    // The parent's write end has to be closed by now, or reading would never meet the end of the
    // pipe after the child exits.
    master_ = errPipe[0];
}

KelvoProcess::~KelvoProcess() {
    if (pid_ > 0 && !exited_) stop(SIGKILL);
    if (master_ >= 0) ::close(master_);
}

bool KelvoProcess::readSome(std::chrono::milliseconds limit) {
    if (closed_) return false;
    pollfd p{master_, POLLIN, 0};
    // A timeout also returns false, but leaves closed_ unset, so callers can tell silence from the
    // end.
    if (::poll(&p, 1, int(limit.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) {
        closed_ = true;  // end of the pipe, or EIO once the terminal's last user is gone
        return false;
    }
    output_.append(buf, std::size_t(n));
    return true;
}

// Each match moves consumed_ past it, so waiting twice for the same text needs it printed twice.
// Text already read is searched before the deadline is checked, and text split over two reads is
// found because each pass searches again from consumed_.
bool KelvoProcess::waitFor(const std::string& text, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        const auto at = output_.find(text, consumed_);
        if (at != std::string::npos) {
            consumed_ = at + text.size();
            return true;
        }
        if (closed_ || Clock::now() >= end) return false;
        readSome(std::chrono::milliseconds(msUntil(end)));
    }
}

int KelvoProcess::listeningPort(std::chrono::milliseconds limit) {
    const std::string marker = "listening on ";
    if (!waitFor(marker, limit) || !waitFor("\n", limit)) return 0;
    const std::size_t from = output_.rfind(marker) + marker.size();
    const std::size_t colon = output_.rfind(':', consumed_);
    if (colon == std::string::npos || colon < from) return 0;
    return std::atoi(output_.c_str() + colon + 1);
}

// Returns the raw wait status, to be taken apart with WIFEXITED and the like, or -1 after killing
// a child that outlived the limit.
int KelvoProcess::wait(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    int status = 0;
    while (Clock::now() < end) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            // Output may still be buffered after the exit; this ends at the end of the output or
            // after 100 ms of silence.
            while (readSome(100ms)) {
            }
            return status;
        }
        readSome(20ms);  // keeps a terminal drained, so that the program never blocks on it
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return -1;
}

int KelvoProcess::stop(int signal, std::chrono::milliseconds limit) {
    // A pid of 0 or -1 would make kill() signal a whole group or every process it may.
    if (pid_ <= 0 || exited_) return -1;
    ::kill(pid_, signal);
    return wait(limit);
}

long KelvoProcess::peakResidentKiB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// The chunk holds whole patterns, so wrapping round keeps the stream intact after short writes: 3
// bytes repeat to 16386. The pattern must not be empty.
std::size_t floodUntilHeldBack(int fd, const std::string& pattern, std::size_t total, const Writer& write) {
    std::string chunk;
    while (chunk.size() < 16384) chunk += pattern;
    std::size_t sent = 0;
    while (sent < total) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0) break;  // held back
        const std::size_t at = sent % chunk.size();
        const ssize_t n = write(chunk.data() + at, std::min(chunk.size() - at, total - sent));
        if (n < 0 && errno != EAGAIN) break;
        if (n > 0) sent += std::size_t(n);
    }
    return sent;
}

void expectHeldBackAndSmall(const KelvoProcess& tool, std::size_t sent, std::size_t total, long limitKiB) {
    const long peak = tool.peakResidentKiB();
    EXPECT_LT(sent, total) << "nothing held the sender back";
#ifndef KELVO_DISPLAY_SANITIZED
    // 0 means that no peak was read, which would otherwise pass the limit below.
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, limitKiB) << "after " << sent << " bytes";
#else
    (void)peak;
    (void)limitKiB;
#endif
}

Client::Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // After a failed connect fd_ is -1: send() then returns false and receive() times out empty.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
}

Client::~Client() { close(); }

void Client::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Client::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Without MSG_NOSIGNAL, a peer that has closed would end the test with SIGPIPE.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

std::string Client::receive(std::size_t count, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    std::string got;
    while (got.size() < count) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, msUntil(end)) <= 0) break;
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, count - got.size()), 0);
        if (n <= 0) break;
        got.append(buf, std::size_t(n));
    }
    return got;
}

bool Client::closedByPeer(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(limit.count())) <= 0) return false;
    char byte;
    // Peeking leaves the byte for receive(); unread data counts as not closed, even with a close
    // behind it.
    const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

}  // namespace kelvo_test
