#include "tools/kelvo-check/rfc2217_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sim/line/rfc2217_codec.h"
#include "sim/wire/line_timing.h"
#include "tests/line/tcp_peer.h"

namespace sim::test {
namespace {

using namespace std::chrono_literals;
using kelvo_check::LinkState;

// A server that takes the com-port option and then sends data as fast as
// the socket takes it, until told to stop.
struct FloodingServer {
    ListeningPeer peer;
    std::atomic<bool> stop{false};
    std::thread thread;

    FloodingServer() {
        thread = std::thread([this] {
            const int fd = peer.accept(5s);
            if (fd < 0) return;
            const uint8_t agree[] = {rfc2217::kIac, rfc2217::kDo, rfc2217::kComPort};
            (void)send(fd, agree, sizeof agree, MSG_NOSIGNAL);
            const std::vector<uint8_t> flood(16384, 'x');
            while (!stop) {
                pollfd p{fd, POLLOUT, 0};
                if (poll(&p, 1, 50) > 0 && send(fd, flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                    errno != EAGAIN)
                    break;
            }
            ::close(fd);
        });
    }
    ~FloodingServer() {
        stop = true;
        thread.join();
    }
};

// What comes back is taken no faster than the line carries it, and the
// stop ends a wait at once, however much waits behind it.
TEST(Rfc2217CheckLink, AFloodingServerIsTakenAtTheLinesRateAndTheStopStillEndsTheWait) {
    FloodingServer server;
    ASSERT_GE(server.peer.fd, 0);
    int stopPipe[2];
    ASSERT_EQ(pipe(stopPipe), 0);
    kelvo_check::RunClock clock;
    const LineSettings line = consoleLineAt(115200);
    auto opened = kelvo_check::Rfc2217Link::open("127.0.0.1", std::to_string(server.peer.port), line, clock,
                                                 stopPipe[0]);
    ASSERT_TRUE(opened.link) << opened.error;
    opened.link->paceReceiving(frameTimeOf(line));

    std::vector<kelvo_check::Arrival> arrived;
    const Nanos from = clock.now();
    while (clock.now() < from + 1s) ASSERT_EQ(opened.link->wait(clock.now() + 100ms, arrived), LinkState::kOpen);
    const double seconds = std::chrono::duration<double>(clock.now() - from).count();
    EXPECT_GT(arrived.size(), 0u);
    EXPECT_LT(double(arrived.size()), seconds * 11520 + 4096) << "11,520 bytes a second at 115200 8N1";

    ASSERT_EQ(write(stopPipe[1], "x", 1), 1);
    const Nanos signalled = clock.now();
    EXPECT_EQ(opened.link->wait(clock.now() + 5s, arrived), LinkState::kStopped);
    EXPECT_LT(clock.now() - signalled, 500ms);
    opened.link.reset();
    ::close(stopPipe[0]);
    ::close(stopPipe[1]);
}

}  // namespace
}  // namespace sim::test
