#include "sim/line/trace_end.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "sim/display/display.h"
#include "sim/line/display_end.h"
#include "sim/pc/stepped_pc.h"
#include "tests/line/pty_fixture.h"
#include "tests/sim/script_end.h"

namespace sim::test {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using std::chrono::milliseconds;

constexpr uint16_t kCom2 = 0x2F8;
constexpr int kCom2Index = 1;

std::string contentsOf(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The UART at 19200 baud 8N1 with DTR and RTS, as the console sets it up.
void setUpLine(SteppedPc& pc) {
    pc.out(kCom2 + Uart8250::kLcr, Uart8250::kLcrDlab);
    pc.out(kCom2 + Uart8250::kData, 6);
    pc.out(kCom2 + Uart8250::kIer, 0);
    pc.out(kCom2 + Uart8250::kLcr, 0x03);
    pc.out(kCom2 + Uart8250::kMcr, Uart8250::kMcrDtr | Uart8250::kMcrRts);
}

void send(SteppedPc& pc, std::string_view bytes) {
    for (char b : bytes) {
        pc.out(kCom2 + Uart8250::kData, uint8_t(b));
        pc.advance(pc.uart(kCom2Index)->frameTime());
    }
}

TEST(TraceEnd, LogsTheLineToTheBuiltInDisplayAndPutsEachBurstOnDisk) {
    TempDir dir;
    const auto path = dir.path / "line.log";
    SteppedPc pc;
    pc.fitUart(kCom2Index, std::make_unique<TraceEnd>(std::make_unique<DisplayEnd>(),
                                                      TraceLog::open(kTraceVariable, path.string()), "COM2"));
    setUpLine(pc);
    send(pc, "Hi");
    send(pc, "\x1b?V");
    pc.advance(milliseconds(200));  // the reply, then quiet

    // On disk before the end is closed: the burst is over.
    const std::string log = contentsOf(path);
    EXPECT_THAT(log, HasSubstr("COM2  line  19200 baud 8N1, DTR on, RTS on"));
    EXPECT_THAT(log, HasSubstr("COM2  to    48 69 "));
    EXPECT_THAT(log, HasSubstr("text \"Hi\""));
    EXPECT_THAT(log, HasSubstr("COM2  to    1B 3F 56 "));
    EXPECT_THAT(log, HasSubstr("COM2  from  1B 3F 56 "));
    EXPECT_THAT(log, HasSubstr("reply ?V \"" + std::string(display::Display::kVersion) + "\""));
    EXPECT_EQ(countOf(log, "COM2  line"), 1) << log;
}

TEST(TraceEnd, PassesEverythingThroughAndWritesWhatIsOpenOnClose) {
    TempDir dir;
    const auto path = dir.path / "line.log";
    ScriptLine line;
    line.modem = kModemCts;
    TraceEnd end(std::make_unique<ScriptEnd>(line), TraceLog::open(kTraceVariable, path.string()), "COM1");

    LineSettings s;
    s.divisor = 12;
    s.dataBits = 7;
    s.parity = 'E';
    end.settingsChanged(s);
    EXPECT_EQ(line.settings, s);
    EXPECT_EQ(end.modemLines(), kModemCts);

    for (char b : std::string("\x1bGP1,2;\x1bGR")) end.fromUart(uint8_t(b), milliseconds(1));
    EXPECT_EQ(std::string(line.sent.begin(), line.sent.end()), "\x1bGP1,2;\x1bGR");
    line.toSend = {0x06};
    EXPECT_EQ(end.toUart(milliseconds(2)), uint8_t(0x06));
    EXPECT_EQ(end.toUart(milliseconds(3)), std::nullopt);

    end.close();
    const std::string log = contentsOf(path);
    EXPECT_THAT(log, HasSubstr("COM1  line  9600 baud 7E1"));
    EXPECT_THAT(log, HasSubstr("GP 1,2"));
    EXPECT_THAT(log, HasSubstr("COM1  from  06 "));
    EXPECT_THAT(log, HasSubstr("unfinished \"\\x1bGR\""));
}

TEST(TraceEnd, BringsTheLineClockBackToEndARun) {
    TempDir dir;
    ScriptLine line;
    TraceEnd end(std::make_unique<ScriptEnd>(line), TraceLog::open(kTraceVariable, (dir.path / "t").string()),
                 "COM1");
    LineSettings s;
    s.divisor = 6;  // 19200 baud: a quiet line after the shortest quiet time
    end.settingsChanged(s);
    EXPECT_EQ(end.nextEvent(Nanos(0)), Nanos::max());
    end.fromUart('a', milliseconds(5));
    EXPECT_EQ(end.nextEvent(milliseconds(5)), milliseconds(5) + LineTracer::kMinQuietTime);
}

// A scripted far end that also tells link events, as the threaded ends do
// from their own thread.
class LinkScriptEnd : public ScriptEnd {
public:
    using ScriptEnd::ScriptEnd;
    void setLinkListener(LinkListener* listener) override { listener_ = listener; }
    void tell(LinkEvent event, const std::string& detail) {
        std::thread([&] { listener_->linkEvent(event, detail); }).join();
    }

private:
    LinkListener* listener_ = nullptr;
};

TEST(TraceEnd, LogsEachLinkEventAtTheLinesTimeAndWakesTheClock) {
    struct Row {
        LinkEvent event;
        const char* detail;
        const char* logged;
    };
    const Row rows[] = {
        {LinkEvent::kConnected, "127.0.0.1:5000", "connected to 127.0.0.1:5000"},
        {LinkEvent::kRefused, "Connection refused", "connection refused: Connection refused"},
        {LinkEvent::kNoAnswer, "no answer within 3 s", "no answer: no answer within 3 s"},
        {LinkEvent::kClosedByPeer, "closed by the peer", "connection closed by the peer: closed by the peer"},
        {LinkEvent::kBroken, "Connection timed out", "connection broken: Connection timed out"},
        {LinkEvent::kDeviceGone, "hung up", "device gone: hung up"},
        {LinkEvent::kDeviceBack, "/dev/ttyUSB0", "device there: /dev/ttyUSB0"},
        {LinkEvent::kDeviceSet, "9600 baud 8N1, DTR on, RTS on", "device set to 9600 baud 8N1, DTR on, RTS on"},
    };
    TempDir dir;
    const auto path = dir.path / "line.log";
    ScriptLine line;
    auto inner = std::make_unique<LinkScriptEnd>(line);
    LinkScriptEnd& script = *inner;
    TraceEnd end(std::move(inner), TraceLog::open(kTraceVariable, path.string(), TraceClock::kLine), "COM1");
    std::atomic<int> wakes{0};
    end.attach([&] { ++wakes; });
    Nanos now = milliseconds(10);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.logged);
        const int before = wakes.load();
        script.tell(row.event, row.detail);
        EXPECT_GT(wakes.load(), before);
        EXPECT_EQ(end.nextEvent(now), now);  // the clock comes back at once
        end.toUart(now);
        EXPECT_EQ(end.nextEvent(now), Nanos::max());
        // On disk at once: a link event is worth seeing while it happens.
        char expected[160];
        std::snprintf(expected, sizeof expected, "%10.3f  COM1  link  %s\n", double(now.count()) / 1e6, row.logged);
        EXPECT_THAT(contentsOf(path), HasSubstr(expected));
        now += milliseconds(250);
    }
}

TEST(TraceEnd, WritesTheTimeOfDayWithAWallClock) {
    TempDir dir;
    const auto path = dir.path / "line.log";
    ScriptLine line;
    {
        TraceEnd end(std::make_unique<ScriptEnd>(line), TraceLog::open(kTraceVariable, path.string(), TraceClock::kWall),
                     "COM1");
        for (char b : std::string("\x1bGC")) end.fromUart(uint8_t(b), milliseconds(5));
    }
    const std::string log = contentsOf(path);
    EXPECT_THAT(log, HasSubstr("time of day"));
    // "hh:mm:ss.mmm  COM1  to    1B 47 43 ..."
    const auto at = log.find("  COM1  to    1B 47 43");
    ASSERT_NE(at, std::string::npos) << log;
    ASSERT_GE(at, 12u);
    const std::string time = log.substr(at - 12, 12);
    EXPECT_TRUE(std::isdigit(uint8_t(time[0])) && time[2] == ':' && time[5] == ':' && time[8] == '.') << time;
}

TEST(TraceLog, ReportsAFileThatCannotBeOpened) {
    TempDir dir;
    const auto path = dir.path / "missing" / "line.log";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(TraceLog::open(kTraceVariable, path.string()), nullptr);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                AllOf(HasSubstr(kTraceVariable), HasSubstr(path.string()), HasSubstr("cannot open")));
}

TEST(TraceLog, ReportsAFailedWriteOnceAndStops) {
    ::testing::internal::CaptureStderr();
    {
        auto log = TraceLog::open(kTraceVariable, "/dev/full");
        ASSERT_NE(log, nullptr);
        log->write("first");
        log->flush();
        log->write("second");
        log->flush();
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(err, "cannot write /dev/full"), 1) << err;
    EXPECT_THAT(err, HasSubstr(kTraceVariable));
}

}  // namespace
}  // namespace sim::test
