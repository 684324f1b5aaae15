#include "sim/line/rfc2217_end.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "sim/line/far_end_setting.h"
#include "tests/base/captured_stderr.h"
#include "tests/line/pty_fixture.h"
#include "tests/line/tcp_peer.h"

namespace sim::test {
namespace {

using namespace sim::rfc2217;
using ::testing::HasSubstr;
using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

constexpr const char* kVariable = "ZADEVAZAD_COM1";

struct EventLog : LinkListener {
    std::mutex mu;
    std::vector<std::pair<LinkEvent, std::string>> events;
    void linkEvent(LinkEvent event, const std::string& detail) override {
        std::lock_guard lock(mu);
        events.emplace_back(event, detail);
    }
    bool has(LinkEvent event, const std::string& part = "") {
        std::lock_guard lock(mu);
        for (const auto& [e, d] : events)
            if (e == event && d.find(part) != std::string::npos) return true;
        return false;
    }
};

// The server's side of the connection, decoded: data, negotiation and
// com-port messages as the client sent them.
struct ServerView : Sink {
    Decoder decoder;
    Bytes data_;
    std::vector<std::pair<uint8_t, uint8_t>> negotiations;
    std::vector<std::pair<uint8_t, Bytes>> messages;
    void data(const uint8_t* b, std::size_t n) override { data_.insert(data_.end(), b, b + n); }
    void negotiation(uint8_t verb, uint8_t option) override { negotiations.emplace_back(verb, option); }
    void comPort(uint8_t command, const uint8_t* v, std::size_t n, bool) override {
        messages.emplace_back(command, Bytes(v, v + n));
    }
    void readFrom(int fd) {
        uint8_t buf[512];
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) decoder.feed(buf, std::size_t(n), *this);
    }
    bool hasMessage(uint8_t command, const Bytes& value) const {
        for (const auto& [c, v] : messages)
            if (c == command && v == value) return true;
        return false;
    }
};

void sendAll(int fd, const Bytes& b) { ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }

Bytes comPortMessage(uint8_t command, Bytes value) {
    Bytes out;
    encodeComPort(command, value, out);
    return out;
}

LineSettings line9600() {
    LineSettings s;
    s.divisor = 12;
    s.dtr = s.rts = true;
    return s;
}

TEST(Rfc2217Setting, TakesHostAndPortLikeTcp) {
    struct Row {
        const char* value;
        bool valid;
        const char* host;
    };
    const Row rows[] = {
        {"rfc2217://127.0.0.1:2217", true, "127.0.0.1"}, {"rfc2217://[::1]:7000", true, "::1"},
        {"rfc2217://farm-host:65535", true, "farm-host"}, {"rfc2217://127.0.0.1:0", false, ""},
        {"rfc2217://127.0.0.1", false, ""},               {"rfc2217://:5000", false, ""},
        {"rfc2217:127.0.0.1:5000", false, ""},            {"rfc2217://h:70000", false, ""},
        {"rfc2217://[::1", false, ""},                    {"rfc2217://[::1]:7000:1", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        const FarEndSetting s = parseFarEndSetting(row.value);
        EXPECT_EQ(s.kind, row.valid ? FarEndSetting::Kind::kRfc2217 : FarEndSetting::Kind::kInvalid);
        if (row.valid) EXPECT_EQ(s.host, row.host);
        else EXPECT_FALSE(s.problem.empty());
    }
}

// A server that agrees and then answers nothing at all, SET-CONTROL
// included, as some do: the line is up, carries the settings and the data
// both ways with 0xFF doubled, and follows the server's modem state.
TEST(Rfc2217End, CarriesSettingsDataAndModemStateWithAServerThatNeverAnswers) {
    ListeningPeer peer;
    ::testing::internal::CaptureStderr();
    EventLog log;
    auto end = std::make_unique<Rfc2217End>(kVariable, "127.0.0.1", std::to_string(peer.port));
    end->setLinkListener(&log);
    end->settingsChanged(line9600());
    end->fromUart(0xFF, Nanos(0));  // before the agreement: held for it
    const int conn = peer.accept(milliseconds(3000));
    ASSERT_GE(conn, 0);
    ServerView server;
    ASSERT_TRUE(eventually([&] {
        server.readFrom(conn);
        return server.negotiations.size() >= 3;
    }));
    EXPECT_FALSE(end->connected()) << "up before the com-port option was taken";
    sendAll(conn, {kIac, kDo, kComPort, kIac, kDo, kBinary, kIac, kWill, kBinary});
    ASSERT_TRUE(eventually([&] { return end->connected(); }));
    ASSERT_TRUE(eventually([&] {
        server.readFrom(conn);
        return server.hasMessage(kSetControl, {kRtsOn}) && !server.data_.empty();
    }));
    EXPECT_TRUE(server.hasMessage(kSetBaudRate, baudValue(9600)));
    EXPECT_TRUE(server.hasMessage(kSetDataSize, {8}));
    EXPECT_TRUE(server.hasMessage(kSetControl, {kDtrOn}));
    EXPECT_EQ(server.data_, (Bytes{0xFF})) << "the held 0xFF arrives as one";

    LineSettings faster = line9600();
    faster.divisor = 1;
    end->settingsChanged(faster);
    end->fromUart(0x41, Nanos(0));
    ASSERT_TRUE(eventually([&] {
        server.readFrom(conn);
        return server.data_.size() >= 2;
    }));
    EXPECT_TRUE(server.hasMessage(kSetBaudRate, baudValue(115200))) << "the change went before the byte after it";

    sendAll(conn, {0x30, kIac, kIac, 0x31});
    std::string got;
    ASSERT_TRUE(eventually([&] {
        while (auto b = end->toUart(Nanos(0))) got += char(*b);
        return got.size() >= 3;
    }));
    EXPECT_EQ(got, std::string("\x30\xFF\x31", 3));

    EXPECT_EQ(end->modemLines(), kModemCts | kModemDsr | kModemDcd) << "before the server tells";
    sendAll(conn, comPortMessage(107, {kModemDsr}));
    EXPECT_TRUE(eventually([&] { return end->modemLines() == kModemDsr; }));

    // An answer that differs is said once, however often it comes.
    sendAll(conn, comPortMessage(101, baudValue(57600)));
    sendAll(conn, comPortMessage(101, baudValue(57600)));
    EXPECT_TRUE(eventually([&] { return log.has(LinkEvent::kRemoteDiffers, "57600 baud, not 115200"); }));
    EXPECT_TRUE(log.has(LinkEvent::kRemoteSet, "9600 baud"));
    end->setLinkListener(nullptr);
    end->close();
    end.reset();
    ::close(conn);
    const std::string err = sim::test::capturedStderr();
    std::size_t said = 0;
    for (std::size_t at = err.find("57600 baud"); at != std::string::npos; at = err.find("57600 baud", at + 1)) ++said;
    EXPECT_EQ(said, 1u) << err;
}

// A server that goes away is tried again as a TCP peer is; the loss is
// said once, and the new connection gets the whole of the settings again.
TEST(Rfc2217End, ReconnectsAndSendsTheSettingsAfresh) {
    ListeningPeer peer;
    ::testing::internal::CaptureStderr();
    auto end = std::make_unique<Rfc2217End>(kVariable, "127.0.0.1", std::to_string(peer.port));
    end->settingsChanged(line9600());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the first connection" : "the second connection");
        const int conn = peer.accept(milliseconds(5000));
        ASSERT_GE(conn, 0);
        sendAll(conn, {kIac, kDo, kComPort});
        ServerView server;
        EXPECT_TRUE(eventually([&] {
            server.readFrom(conn);
            return server.hasMessage(kSetBaudRate, baudValue(9600)) && server.hasMessage(kSetControl, {kRtsOn});
        }));
        EXPECT_TRUE(eventually([&] { return end->connected(); }));
        // Held long enough to count as a connection, then gone.
        std::this_thread::sleep_for(TcpEnd::kProbation + milliseconds(100));
        ::close(conn);
        EXPECT_TRUE(eventually([&] { return !end->connected(); }));
    }
    end.reset();
    const std::string err = sim::test::capturedStderr();
    std::size_t said = 0;
    for (std::size_t at = err.find("is lost"); at != std::string::npos; at = err.find("is lost", at + 1)) ++said;
    EXPECT_EQ(said, 1u) << err;
}

// A server that asks for option after option and never reads what the
// answers make: the end stops reading once they pile up, so the server is
// held back by TCP rather than the end's memory growing.
TEST(Rfc2217End, AServerThatAsksAndNeverReadsIsHeldBack) {
    ListeningPeer peer;
    ::testing::internal::CaptureStderr();
    auto end = std::make_unique<Rfc2217End>(kVariable, "127.0.0.1", std::to_string(peer.port));
    const int conn = peer.accept(milliseconds(3000));
    ASSERT_GE(conn, 0);
    sendAll(conn, {kIac, kDo, kComPort});
    Bytes asks;
    for (int i = 0; i < 4096; ++i) asks.insert(asks.end(), {kIac, kDo, 24});  // each answered with WONT
    std::size_t sent = 0;
    bool heldBack = false;
    constexpr std::size_t kFarBeyondAnyBound = 64u << 20;
    while (sent < kFarBeyondAnyBound) {
        const ssize_t n = send(conn, asks.data(), asks.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += std::size_t(n);
            continue;
        }
        pollfd p{conn, POLLOUT, 0};
        if (poll(&p, 1, 500) == 0) {
            heldBack = true;  // nobody read for half a second
            break;
        }
    }
    EXPECT_TRUE(heldBack) << sent << " bytes taken";
    const auto closing = std::chrono::steady_clock::now();
    end->close();
    end.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, milliseconds(2000));
    ::close(conn);
    (void)sim::test::capturedStderr();
}

// A raw accepter (here one that says nothing, and one that echoes what
// comes) is recognised within 3 s, said with what to change, and not tried
// again: each attempt would put the negotiation on its line as data.
TEST(Rfc2217End, ARawServerIsRecognisedWithin3SecondsAndLeftAlone) {
    for (const bool echoes : {false, true}) {
        SCOPED_TRACE(echoes ? "an echoing server" : "a silent server");
        ListeningPeer peer;
        ::testing::internal::CaptureStderr();
        EventLog log;
        const auto started = std::chrono::steady_clock::now();
        auto end = std::make_unique<Rfc2217End>(kVariable, "127.0.0.1", std::to_string(peer.port));
        end->setLinkListener(&log);
        const int conn = peer.accept(milliseconds(3000));
        ASSERT_GE(conn, 0);
        bool recognised = false;
        while (std::chrono::steady_clock::now() < started + std::chrono::seconds(3)) {
            if (echoes) {
                uint8_t buf[64];
                const ssize_t n = recv(conn, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) (void)send(conn, buf, std::size_t(n), MSG_NOSIGNAL);
            }
            if ((recognised = log.has(LinkEvent::kNotComPort))) break;
            std::this_thread::sleep_for(milliseconds(10));
        }
        EXPECT_TRUE(recognised);
        EXPECT_FALSE(end->connected());
        EXPECT_EQ(end->modemLines(), 0);
        EXPECT_LT(peer.accept(milliseconds(1500)), 0) << "tried again";
        end->setLinkListener(nullptr);
        end.reset();
        ::close(conn);
        const std::string err = sim::test::capturedStderr();
        EXPECT_THAT(err, HasSubstr("does not speak RFC 2217"));
        EXPECT_THAT(err, HasSubstr("telnet(rfc2217)"));
    }
}

}  // namespace
}  // namespace sim::test
