#include "sim/line/tcp_end.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/line/far_end_setting.h"
#include "tests/base/captured_stderr.h"
#include "tests/line/pty_fixture.h"
#include "tests/line/tcp_peer.h"

namespace sim::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using std::chrono::milliseconds;

constexpr const char* kVariable = "ZADEVAZAD_COM1";

// What a far end tells about its link, in order.
struct LinkLog : LinkListener {
    std::mutex mu;
    std::vector<LinkEvent> events;
    void linkEvent(LinkEvent event, const std::string&) override {
        std::lock_guard lock(mu);
        events.push_back(event);
    }
    std::vector<LinkEvent> seen() {
        std::lock_guard lock(mu);
        return events;
    }
};

std::unique_ptr<TcpEnd> endTo(int port) {
    return std::make_unique<TcpEnd>(kVariable, "127.0.0.1", std::to_string(port));
}

// What the peer gets on `conn`, waiting until `count` bytes are there.
std::string receiveFrom(int conn, std::size_t count) {
    std::string got;
    eventually([&] {
        char buf[256];
        const ssize_t n = recv(conn, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got.append(buf, std::size_t(n));
        return got.size() >= count;
    });
    return got;
}

// A byte pattern that shows a lost, doubled or swapped chunk.
uint8_t patternAt(std::size_t i) { return uint8_t((i * 7 + i / 251) & 0xFF); }

TEST(TcpSetting, PortsOutsideTheRangeAndMissingPartsAreErrors) {
    struct Row {
        const char* value;
        bool valid;
    };
    const Row rows[] = {
        {"tcp:127.0.0.1:5000", true},  {"tcp:localhost:65535", true}, {"tcp:[::1]:1", true},
        {"tcp:127.0.0.1:99999", false}, {"tcp:127.0.0.1:0", false},   {"tcp:127.0.0.1:65536", false},
        {"tcp:127.0.0.1:-1", false},    {"tcp:127.0.0.1:50x", false},  {"tcp:127.0.0.1:", false},
        {"tcp::5000", false},           {"tcp:5000", false},           {"tcp:", false},
        // Judged from the text, never at the lookup: a third field, a
        // bracket left open or stray, brackets round no IPv6 address.
        {"tcp:127.0.0.1:5000:6", false}, {"tcp:::1:5000", false},      {"tcp:[::1:5000", false},
        {"tcp:[::1]5000", false},       {"tcp:[::1]:", false},         {"tcp:host]:5000", false},
        {"tcp:[bench-pc]:5000", false}, {"tcp:[127.0.0.1]:5000", false}, {"tcp:[fe80::1%lo]:5000", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        const FarEndSetting s = parseFarEndSetting(row.value);
        EXPECT_EQ(s.kind, row.valid ? FarEndSetting::Kind::kTcp : FarEndSetting::Kind::kInvalid);
        if (!row.valid) {
            EXPECT_FALSE(s.problem.empty());
        }
    }
    EXPECT_THAT(parseFarEndSetting("tcp:127.0.0.1:99999").problem, HasSubstr("1 to 65535"));
    EXPECT_THAT(parseFarEndSetting("tcp:127.0.0.1:5000:6").problem, HasSubstr("IPv6 HOST in brackets"));
    EXPECT_THAT(parseFarEndSetting("tcp:[::1:5000").problem, HasSubstr("closing bracket"));
}

// The constructor runs on the line clock's thread: it must not wait for the
// peer, and the end must let go at once when the program ends.
TEST(TcpEnd, AnAddressThatDoesNotAnswerNeitherBlocksNorHoldsTheEnd) {
    BlackHole hole;
    if (!hole.ready) GTEST_SKIP() << "this kernel answers connections beyond a full listen queue";
    ::testing::internal::CaptureStderr();
    auto built = std::chrono::steady_clock::now();
    auto end = endTo(hole.peer.port);
    EXPECT_LT(std::chrono::steady_clock::now() - built, milliseconds(2000)) << "the constructor waited";
    LinkLog link;
    end->setLinkListener(&link);
    EXPECT_FALSE(end->connected());
    EXPECT_EQ(end->toUart(Nanos(0)), std::nullopt);  // nothing arrives meanwhile
    EXPECT_EQ(end->modemLines(), 0);

    // The time limit passes and is reported, once, naming the variable.
    std::this_thread::sleep_for(TcpEnd::kConnectLimit);
    EXPECT_TRUE(eventually([&] {
        auto seen = link.seen();
        return std::find(seen.begin(), seen.end(), LinkEvent::kNoAnswer) != seen.end();
    }));
    end->setLinkListener(nullptr);
    const auto stopped = std::chrono::steady_clock::now();
    end.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, milliseconds(2000)) << "the end held the program";
    const std::string err = sim::test::capturedStderr();
    EXPECT_EQ(countOf(err, "no answer within"), 1) << err;
    EXPECT_THAT(err, HasSubstr(kVariable));
    EXPECT_THAT(err, HasSubstr(hole.peer.address()));
}

// Refused at first, then a peer that accepts, goes away and comes back: the
// failure, the loss and each return are said once, however many attempts.
TEST(TcpEnd, RetriesInTheBackgroundAndReportsEachChangeOnce) {
    const int port = freePort();
    LinkLog link;
    ::testing::internal::CaptureStderr();
    auto end = endTo(port);
    end->setLinkListener(&link);
    std::this_thread::sleep_for(TcpEnd::kRetryInterval * 2 + milliseconds(300));  // a few refusals
    EXPECT_FALSE(end->connected());
    end->fromUart('z', Nanos(0));  // a cable to nothing: never reaches the peer

    for (int round = 0; round < 2; ++round) {
        ListeningPeer peer(4, port);
        ASSERT_GE(peer.fd, 0);
        const int conn = peer.accept(std::chrono::seconds(5));
        ASSERT_GE(conn, 0);
        ASSERT_TRUE(eventually([&] { return end->connected(); }));
        end->fromUart('A', Nanos(0));
        char got = 0;
        pollfd p{conn, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        ASSERT_EQ(recv(conn, &got, 1, 0), 1);
        EXPECT_EQ(got, 'A');
        ASSERT_EQ(send(conn, "B", 1, 0), 1);
        EXPECT_EQ(takeFromEnd(*end, 1), "B");
        std::this_thread::sleep_for(TcpEnd::kSettleTime + milliseconds(300));  // held: said to be up
        ::close(peer.fd);  // nobody listens any more: the retries are refused
        peer.fd = -1;
        ::close(conn);
        ASSERT_TRUE(eventually([&] { return !end->connected(); }));
        EXPECT_EQ(end->modemLines(), 0);
    }
    std::this_thread::sleep_for(TcpEnd::kRetryInterval * 2);  // refused again, silently
    end.reset();
    const std::string err = sim::test::capturedStderr();
    EXPECT_EQ(countOf(err, "cannot connect"), 1) << err;
    EXPECT_EQ(countOf(err, "connected to"), 1) << err;
    EXPECT_EQ(countOf(err, "connected again"), 1) << err;
    EXPECT_EQ(countOf(err, "is lost"), 2) << err;
    EXPECT_THAT(link.seen(), ElementsAre(LinkEvent::kRefused, LinkEvent::kConnected, LinkEvent::kClosedByPeer,
                                         LinkEvent::kConnected, LinkEvent::kClosedByPeer));
}

// A peer busy with another client accepts and closes at once, every time
// (reproduced: "connected again" and "lost" 14 times in 7 s).  That counts
// as refused: said once, and nothing else until a connection holds.  A peer
// that then keeps going up and down within the settle time is said once,
// too.  The trace still hears each connection that passed its probation.
TEST(TcpEnd, ALinkThatKeepsComingAndGoingIsSaidOnceUntilItSettles) {
    ListeningPeer peer;
    LinkLog link;
    ::testing::internal::CaptureStderr();
    auto end = endTo(peer.port);
    end->setLinkListener(&link);
    for (int i = 0; i < 3; ++i) {  // busy: accepted and closed at once
        const int conn = peer.accept(std::chrono::seconds(5));
        ASSERT_GE(conn, 0);
        ::close(conn);
    }
    for (int i = 0; i < 2; ++i) {  // up past the probation, down before it settles
        const int conn = peer.accept(std::chrono::seconds(5));
        ASSERT_GE(conn, 0);
        std::this_thread::sleep_for(TcpEnd::kProbation + milliseconds(200));
        ::close(conn);
    }
    const int conn = peer.accept(std::chrono::seconds(5));  // at last one that holds
    ASSERT_GE(conn, 0);
    std::this_thread::sleep_for(TcpEnd::kSettleTime + milliseconds(500));
    EXPECT_TRUE(end->connected());
    end->setLinkListener(nullptr);
    end.reset();
    ::close(conn);
    const std::string err = sim::test::capturedStderr();
    EXPECT_EQ(countOf(err, "cannot connect"), 1) << err;
    EXPECT_THAT(err, HasSubstr("closed the connection at once"));
    EXPECT_EQ(countOf(err, "is lost"), 0) << err;
    EXPECT_EQ(countOf(err, "connected "), 1) << err;
    EXPECT_THAT(link.seen(), ElementsAre(LinkEvent::kRefused, LinkEvent::kConnected, LinkEvent::kClosedByPeer,
                                         LinkEvent::kConnected, LinkEvent::kClosedByPeer, LinkEvent::kConnected));
}

// The program's first bytes do not race the connection on the same machine.
TEST(TcpEnd, WhatTheUartSendsBeforeTheFirstConnectionGoesOutWithIt) {
    ListeningPeer peer;
    auto end = endTo(peer.port);
    for (char c : std::string("\x1b!C1;")) end->fromUart(uint8_t(c), Nanos(0));
    const int conn = peer.accept(std::chrono::seconds(5));
    ASSERT_GE(conn, 0);
    EXPECT_EQ(receiveFrom(conn, 5), "\x1b!C1;");
    ::close(conn);
}

TEST(TcpEnd, FindsAPeerByName) {
    ListeningPeer peer;
    TcpEnd end(kVariable, "localhost", std::to_string(peer.port));
    const int conn = peer.accept(std::chrono::seconds(5));
    ASSERT_GE(conn, 0);
    EXPECT_TRUE(eventually([&] { return end.connected(); }));
    ::close(conn);
}

// A peer that sends far more than the line carries: the end reads no more
// than its bound, TCP holds the peer back, and nothing is lost or reordered
// while the UART takes bytes and the end reads again, round after round.
TEST(TcpEnd, AFloodingPeerIsHeldBackByTheBoundAndLosesNothing) {
    constexpr std::size_t kFlood = 64 * 1024 * 1024;  // more than loopback's socket buffers hold
    constexpr std::size_t kChecked = 1024 * 1024;    // taken through the UART's side, 16 times the bound
    ListeningPeer peer;
    auto end = endTo(peer.port);
    const int conn = peer.accept(std::chrono::seconds(5));
    ASSERT_GE(conn, 0);
    std::atomic<std::size_t> sent{0};
    std::thread flood([&] {
        std::vector<uint8_t> chunk(64 * 1024);
        while (sent < kFlood) {
            for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = patternAt(sent + i);
            const ssize_t n = send(conn, chunk.data(), std::min(chunk.size(), kFlood - sent), MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += std::size_t(n);
        }
    });
    // Nothing taken yet: the end fills its queue to the bound and no further.
    EXPECT_TRUE(eventually([&] { return end->queuedToUart() == ThreadedEnd::kToUartBound; }));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(end->queuedToUart(), ThreadedEnd::kToUartBound);
    EXPECT_LT(sent.load(), kFlood) << "nothing held the peer back";

    std::size_t taken = 0;
    bool inOrder = true;
    std::size_t most = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (taken < kChecked && std::chrono::steady_clock::now() < until) {
        most = std::max(most, end->queuedToUart());
        auto b = end->toUart(Nanos(0));
        if (!b) {
            std::this_thread::sleep_for(milliseconds(1));
            continue;
        }
        inOrder = inOrder && *b == patternAt(taken);
        ++taken;
    }
    EXPECT_EQ(taken, kChecked);
    EXPECT_TRUE(inOrder);
    EXPECT_LE(most, ThreadedEnd::kToUartBound);
    end.reset();  // the peer's send fails now
    flood.join();
    ::close(conn);
}

// A peer that never reads: what the UART sends beyond the bound is dropped
// and said once, and the line goes on.
TEST(TcpEnd, APeerThatNeverReadsCostsNoMoreThanTheBound) {
    ListeningPeer peer;
    ::testing::internal::CaptureStderr();
    auto end = endTo(peer.port);
    const int conn = peer.accept(std::chrono::seconds(5));
    ASSERT_GE(conn, 0);
    ASSERT_TRUE(eventually([&] { return end->connected(); }));
    for (std::size_t i = 0; i < 32 * 1024 * 1024; ++i) end->fromUart(uint8_t(i), Nanos(0));
    ASSERT_EQ(send(conn, "C", 1, 0), 1);  // the other way still works
    EXPECT_EQ(takeFromEnd(*end, 1), "C");
    ::close(conn);
    end.reset();
    const std::string err = sim::test::capturedStderr();
    EXPECT_EQ(countOf(err, "takes nothing from the line"), 1) << err;
    EXPECT_THAT(err, HasSubstr(kVariable));
}

// The program ends while a peer takes nothing and every buffer is full:
// close() gives up on the bytes within its bound and says they are lost.
TEST(TcpEnd, CloseIsBoundedWithAPeerThatTakesNothingAndSaysWhatIsLost) {
    ListeningPeer peer;
    int small = 4096;  // taken over by the accepted connection: fewer bytes to fill
    setsockopt(peer.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    auto end = endTo(peer.port);
    const int conn = peer.accept(std::chrono::seconds(5));
    ASSERT_GE(conn, 0);
    ASSERT_TRUE(eventually([&] { return end->connected(); }));
    ASSERT_TRUE(fillUntilNothingMoves(*end)) << "the socket took everything";
    ::testing::internal::CaptureStderr();
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_FALSE(end->close());
    EXPECT_LT(std::chrono::steady_clock::now() - closing, LineEnd::kCloseBound + kHostSlack);
    end.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, LineEnd::kCloseBound + kHostSlack) << "the destructor waited again";
    const std::string err = sim::test::capturedStderr();
    EXPECT_THAT(err, HasSubstr(kVariable));
    EXPECT_THAT(err, HasSubstr("they are lost"));
    ::close(conn);
}

// What the UART sent just before the end reaches a peer that reads.
TEST(TcpEnd, CloseHandsTheLastBytesToAPeerThatReads) {
    ListeningPeer peer;
    auto end = endTo(peer.port);
    const int conn = peer.accept(std::chrono::seconds(5));
    ASSERT_GE(conn, 0);
    ASSERT_TRUE(eventually([&] { return end->connected(); }));
    for (char c : std::string("last words")) end->fromUart(uint8_t(c), Nanos(0));
    EXPECT_TRUE(end->close());
    EXPECT_EQ(receiveFrom(conn, 10), "last words");
    ::close(conn);
}

}  // namespace
}  // namespace sim::test
