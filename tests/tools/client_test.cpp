// kelvo-display as its clients see it: one client at a time, each starting
// on a quiet line, and a client that never reads cannot make it grow.
#include "tests/tools/kelvo_process.h"

#include "sim/line/rfc2217_codec.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

namespace kelvo_test {
namespace {

using namespace std::chrono_literals;

const std::string kVersionReply = "\x1b?VKELVO-EMU 1.0;";

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

class DisplayTool : public ::testing::Test {
protected:
    void start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--listen", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        tool = std::make_unique<KelvoProcess>(args, KelvoProcess::Output::Pipes);
        port = tool->listeningPort();
        ASSERT_GT(port, 0) << tool->output();
    }

    std::unique_ptr<KelvoProcess> tool;
    int port = 0;
};

TEST_F(DisplayTool, ANewClientGetsNothingOwedToTheOneBefore) {
    start({"--erase-ms", "100"});
    {
        Client first(port);
        ASSERT_TRUE(first.connected());
        ASSERT_TRUE(tool->waitFor("connection from", 5s));
        // Ten erases, whose ACKs fall due over a second, and a query begun.
        ASSERT_TRUE(first.send(repeat("\x1b" "EE", 10) + "\x1b?"));
    }
    ASSERT_TRUE(tool->waitFor("connection closed", 5s)) << tool->output();
    Client second(port);
    ASSERT_TRUE(second.connected());
    ASSERT_TRUE(tool->waitFor("connection from", 5s));
    // A "V" that finished the query begun before would be answered.
    ASSERT_TRUE(second.send("V"));
    EXPECT_EQ(second.receive(1, 1500ms), "") << "owed to the client before";
    ASSERT_TRUE(second.send("\x1b?V"));
    EXPECT_EQ(second.receive(kVersionReply.size(), 2s), kVersionReply);
}

TEST_F(DisplayTool, ASecondClientIsTurnedAwayAtOnce) {
    start();
    Client first(port);
    ASSERT_TRUE(first.connected());
    ASSERT_TRUE(tool->waitFor("connection from", 5s));
    Client second(port);  // the kernel accepts it on the tool's behalf
    ASSERT_TRUE(second.connected());
    EXPECT_TRUE(second.closedByPeer(2s));
    EXPECT_TRUE(tool->waitFor("refused a second connection", 2s)) << tool->output();
    ASSERT_TRUE(first.send("\x1b?V"));
    EXPECT_EQ(first.receive(kVersionReply.size(), 2s), kVersionReply) << "the first is still served";
}

// A client that keeps coming back while another is served is one message,
// not a line each time: said once, and counted at the end.
TEST_F(DisplayTool, ClientsTurnedAwayAgainAndAgainAreSaidOnceAndCounted) {
    constexpr int kTurnedAway = 20;
    start();
    Client first(port);
    ASSERT_TRUE(first.connected());
    ASSERT_TRUE(tool->waitFor("connection from", 5s));
    for (int i = 0; i < kTurnedAway; ++i) {
        Client other(port);
        ASSERT_TRUE(other.connected());
        ASSERT_TRUE(other.closedByPeer(2s)) << "turned away " << i;
    }
    const int status = tool->stop(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_TRUE(tool->waitFor("more times)", 2s)) << tool->output();
    const std::string& said = tool->output();
    std::size_t count = 0;
    for (auto at = said.find("refused a second connection"); at != std::string::npos;
         at = said.find("refused a second connection", at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << "once when it came, once with its count: " << said;
    EXPECT_NE(said.find("(and " + std::to_string(kTurnedAway - 1) + " more times)"), std::string::npos) << said;
}

struct Flood {
    const char* name;
    std::string frame;
};

class NonReadingClient : public DisplayTool, public ::testing::WithParamInterface<Flood> {};

void PrintTo(const Flood& flood, std::ostream* os) { *os << flood.name; }

// Sends as fast as the tool takes it and reads nothing, until 10 MB have
// gone or the tool has taken nothing for a while.
TEST_P(NonReadingClient, IsHeldBackNotBuffered) {
    constexpr std::size_t kFloodBytes = 10 << 20;
    constexpr long kPeakLimitKiB = 40 * 1024;
    start();
    Client flooder(port);
    ASSERT_TRUE(flooder.connected());
    ASSERT_TRUE(tool->waitFor("connection from", 5s));
    const std::size_t sent = floodUntilHeldBack(flooder.fd(), GetParam().frame, kFloodBytes,
                                                [&](const char* bytes, std::size_t count) {
                                                    return ::send(flooder.fd(), bytes, count,
                                                                  MSG_DONTWAIT | MSG_NOSIGNAL);
                                                });
    expectHeldBackAndSmall(*tool, sent, kFloodBytes, kPeakLimitKiB);
    ASSERT_EQ(::kill(tool->pid(), 0), 0) << "the tool is gone";

    // Once the flooder has gone, the next client is served as usual.
    flooder.close();
    ASSERT_TRUE(tool->waitFor("connection", 10s)) << "the flooder's leaving is noticed";
    Client next(port);
    ASSERT_TRUE(next.connected());
    ASSERT_TRUE(next.send("\x1b?V"));
    EXPECT_EQ(next.receive(kVersionReply.size(), 5s), kVersionReply);
}

INSTANTIATE_TEST_SUITE_P(Frames, NonReadingClient,
                         ::testing::Values(Flood{"VersionQueries", "\x1b?V"}, Flood{"Erases", "\x1b" "EE"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --log reads like the console's line trace, by the same decoder and
// formatter: a run of text whole, each frame and reply a record, in both
// directions.
TEST(DisplayToolLog, ReadsLikeTheLineTrace) {
    KelvoProcess tool({"--listen", "127.0.0.1:0", "--log"}, KelvoProcess::Output::Terminal);
    ASSERT_TRUE(tool.waitFor("listening on 127.0.0.1:", 5s)) << tool.output();
    const int port = std::atoi(tool.output().c_str() + tool.output().find("listening on 127.0.0.1:") + 23);
    Client client(port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("Font 3 (8x16)\x1bGP10,20;\x1b?V"));
    EXPECT_EQ(client.receive(kVersionReply.size(), 2s), kVersionReply);
    EXPECT_TRUE(tool.waitFor("tcp  to    46 6F 6E 74 20 33 20 28 38 78 31 36  text \"Font 3 (8x16)\"", 5s))
        << tool.output();
    EXPECT_TRUE(tool.waitFor("GP 10,20", 5s)) << tool.output();
    EXPECT_TRUE(tool.waitFor("reply ?V \"KELVO-EMU 1.0\"", 5s)) << tool.output();
    tool.stop(SIGTERM);
}

TEST(DisplayToolStart, RefusesAPictureItCannotKeep) {
    const auto dir = std::filesystem::temp_directory_path() / ("kelvo-png-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string cases[] = {dir.string(), (dir / "missing" / "x.png").string()};
    for (const auto& path : cases) {
        KelvoProcess tool({"--listen", "127.0.0.1:0", "--png", path}, KelvoProcess::Output::Pipes);
        const int status = tool.wait(5s);
        ASSERT_TRUE(WIFEXITED(status)) << path;
        EXPECT_NE(WEXITSTATUS(status), 0) << path;
        EXPECT_TRUE(tool.waitFor("--png: " + path, 1s)) << tool.output();
    }
    std::filesystem::remove_all(dir);
}

// The last picture is written at every end; when it cannot be (its folder
// went away under the tool), that is said and the run fails, though a
// signal's status still tells how it ended.
TEST(DisplayToolEnd, ALastPictureThatCannotBeWrittenIsSaid) {
    const auto dir = std::filesystem::temp_directory_path() / ("kelvo-end-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    KelvoProcess tool({"--listen", "127.0.0.1:0", "--png", (dir / "screen.png").string()}, KelvoProcess::Output::Pipes);
    ASSERT_GT(tool.listeningPort(), 0) << tool.output();
    std::filesystem::remove_all(dir);
    const int status = tool.stop(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_TRUE(tool.waitFor("the last picture of the screen could not be written", 1s)) << tool.output();
}

// Behind --rfc2217 the panel keeps its own rate: a client that sets another
// is told so on the status line, and one that sets the panel's is not.
TEST(Rfc2217Panel, TheStatusLineSaysWhenTheClientsRateIsNotThePanels) {
    using namespace sim::rfc2217;
    KelvoProcess tool({"--rfc2217", "127.0.0.1:0", "--view"}, KelvoProcess::Output::Terminal, 240, 40);
    ASSERT_TRUE(tool.waitFor("Ctrl+C ends", 5s)) << tool.output();
    std::smatch waiting;
    const std::string shown = tool.output();
    ASSERT_TRUE(std::regex_search(shown, waiting, std::regex("waiting for a connection on 127\\.0\\.0\\.1:([0-9]+)")));
    Client client(std::stoi(waiting[1]));
    ASSERT_TRUE(client.connected());
    auto setBaud = [&](uint32_t baud) {
        std::vector<uint8_t> out = {kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kWill, kComPort};
        encodeComPort(kSetBaudRate, baudValue(baud), out);
        return client.send(std::string(out.begin(), out.end()));
    };
    ASSERT_TRUE(setBaud(9600));
    EXPECT_TRUE(tool.waitFor("at 9600 8N1, DTR and RTS on (the panel is at 19200 8N1: both sides read garbage)", 5s))
        << tool.output();
    ASSERT_TRUE(setBaud(19200));
    EXPECT_TRUE(tool.waitFor("at 19200 8N1, DTR and RTS on | Ctrl+C ends", 5s)) << tool.output();
    tool.stop(SIGTERM);
}

}  // namespace
}  // namespace kelvo_test
