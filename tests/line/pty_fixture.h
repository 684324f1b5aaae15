// Pseudo-terminals standing in for serial devices, bounded waits for what a
// far end's own thread does, and small helpers of the line tests.
#ifndef ZADEVAZAD_TESTS_LINE_PTY_FIXTURE_H
#define ZADEVAZAD_TESTS_LINE_PTY_FIXTURE_H

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sim/wire/line_end.h"

namespace sim::test {

inline constexpr std::chrono::seconds kPatience{5};

// What a loaded host (a sanitizer build beside other tests) may add to a
// bound of the program's own before the test calls it broken.
inline constexpr std::chrono::milliseconds kHostSlack{500};

// Polls `done` until it holds or kPatience has passed; gives the last answer.
inline bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The master side plays the device's far end; the slave is the device.
struct Pty {
    int master = -1;
    int slave = -1;  // kept open so that the test can read the device's termios
    std::string path;

    Pty() {
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        path = name;
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() { closeBoth(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    void closeBoth() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
        master = slave = -1;
    }

    termios slaveTermios() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }

    void send(const std::string& bytes) const {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // What reached the master side, waiting until `count` bytes are there.
    std::string receive(std::size_t count) const {
        std::string got;
        eventually([&] {
            char buf[256];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) got.append(buf, size_t(n));
            return got.size() >= count;
        });
        return got;
    }
};

// A folder of its own under the test's temporary directory.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zad-line-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// How often `part` occurs in `text` (messages that must come once).
inline int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Bytes that a far end hands to the UART, taken until `count` arrived.
template <class End>
std::string takeFromEnd(End& end, std::size_t count) {
    std::string got;
    eventually([&] {
        while (auto b = end.toUart(Nanos(0))) got += char(*b);
        return got.size() >= count;
    });
    return got;
}

// Feeds a threaded far end whose far side takes nothing until its own
// buffers are full: the end's queue toward the far side stays full for a
// while.  False when that did not happen within a generous time.
template <class End>
bool fillUntilNothingMoves(End& end) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int still = 0;  // looks in a row at a queue that nothing took from
    while (std::chrono::steady_clock::now() < until) {
        while (end.queuedFromUart() < End::kFromUartBound) end.fromUart('x', Nanos(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        still = end.queuedFromUart() == End::kFromUartBound ? still + 1 : 0;
        if (still == 5) return true;
    }
    return false;
}

}  // namespace sim::test

#endif
