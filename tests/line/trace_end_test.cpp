#include "sim/line/trace_end.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "sim/display/display.h"
#include "sim/line/display_end.h"
#include "sim/pc/stepped_pc.h"
#include "tests/base/captured_stderr.h"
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

// What the log's writer has put in the file so far.
std::string settledContents(TraceLog& log, const std::filesystem::path& path) {
    EXPECT_TRUE(log.settle(std::chrono::steady_clock::now() + kPatience));
    return contentsOf(path);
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
        pc.advance(pc.uartForTests(kCom2Index)->frameTime());
    }
}

TEST(TraceEnd, LogsTheLineToTheBuiltInDisplayAndPutsEachBurstOnDisk) {
    TempDir dir;
    const auto path = dir.path / "line.log";
    SteppedPc pc;
    const auto trace = TraceLog::open(kTraceVariable, path.string());
    pc.fitUart(kCom2Index, std::make_unique<TraceEnd>(std::make_unique<DisplayEnd>(), trace, "COM2"));
    setUpLine(pc);
    send(pc, "Hi");
    send(pc, "\x1b?V");
    pc.advance(milliseconds(200));  // the reply, then quiet

    // On disk before the end is closed: the burst is over.
    const std::string log = settledContents(*trace, path);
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
        {LinkEvent::kRefused, "Connection refused", "connection refused"},
        {LinkEvent::kNoAnswer, "no answer within 3 s", "no answer within 3 s"},
        {LinkEvent::kClosedByPeer, "closed by the peer", "connection closed by the peer"},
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
    const auto trace = TraceLog::open(kTraceVariable, path.string(), TraceClock::kLine);
    TraceEnd end(std::move(inner), trace, "COM1");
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
        // Written at once: a link event is worth seeing while it happens.
        char expected[160];
        std::snprintf(expected, sizeof expected, "%12.3f  COM1  link  %s\n", double(now.count()) / 1e6, row.logged);
        EXPECT_THAT(settledContents(*trace, path), HasSubstr(expected));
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
    {
        auto log = TraceLog::open(kTraceVariable, path.string());
        log->write("lost");
        EXPECT_TRUE(log->settle(std::chrono::steady_clock::now() + kPatience)) << "a trace that stopped is settled";
    }
    EXPECT_THAT(sim::test::capturedStderr(),
                AllOf(HasSubstr(kTraceVariable), HasSubstr(path.string()), HasSubstr("no trace is written")));
}

TEST(TraceLog, ReportsAFailedWriteOnceAndStops) {
    ::testing::internal::CaptureStderr();
    {
        // A device as the trace is refused: /dev/full is reached past that check.
        auto log = TraceLog::open(kTraceVariable, "/dev/full", TraceClock::kLine,
                                  [](std::string*) { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); });
        log->write("first");
        log->settle(std::chrono::steady_clock::now() + kPatience);
        log->write("second");
        log->settle(std::chrono::steady_clock::now() + kPatience);
    }
    const std::string err = sim::test::capturedStderr();
    EXPECT_EQ(countOf(err, "cannot write /dev/full"), 1) << err;
    EXPECT_THAT(err, HasSubstr(kTraceVariable));
}

// A clock setting not understood is quoted without letting it drive the
// terminal that standard error goes to.
TEST(TraceLog, ABadClockSettingIsQuotedWithItsControlBytesShown) {
    TempDir dir;
    ASSERT_EQ(setenv(kTraceClockVariable, "\x1b[2J\x07\x9b" "1m", 1), 0);
    ::testing::internal::CaptureStderr();
    {
        auto log = TraceLog::open(kTraceVariable, (dir.path / "t").string());
        EXPECT_EQ(log->clock(), TraceClock::kLine);
        log->settle(std::chrono::steady_clock::now() + kPatience);
    }
    const std::string err = sim::test::capturedStderr();
    unsetenv(kTraceClockVariable);
    EXPECT_THAT(err, HasSubstr(std::string(kTraceClockVariable) + ": expected line or wall, not \"^[[2J^G\\x9B1m\""));
    for (char raw : {'\x1b', '\x07', '\x9b'}) EXPECT_EQ(err.find(raw), std::string::npos) << int(uint8_t(raw));
}

// A pipe stands in for a file that takes the trace slowly: nobody reads it
// while the line makes far more records than the queue holds.  write()
// never waits, what did not fit is dropped and counted, the trace says where
// and how many once the reader comes, and standard error says it once.
TEST(TraceLog, ASlowFileDropsRecordsBeyondTheQueueAndSaysSoOnce) {
    constexpr long kRecords = 20000;  // 2 MB: several times the queue and the pipe's buffer
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const int readEnd = pipeFds[0];
    ::testing::internal::CaptureStderr();
    std::string text;
    uint64_t dropped = 0;
    {
        auto log = TraceLog::open(kTraceVariable, "the pipe", TraceClock::kLine,
                                  [writeEnd = pipeFds[1]](std::string*) { return writeEnd; });
        const std::string record(99, 'r');
        const auto started = std::chrono::steady_clock::now();
        for (long i = 0; i < kRecords; ++i) log->write(std::to_string(i) + " " + record);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "write() waited";
        dropped = log->dropped();
        EXPECT_GT(dropped, 0u);
        std::thread reader([&] {
            char buf[65536];
            for (ssize_t n; (n = read(readEnd, buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
        });
        EXPECT_TRUE(log->settle(std::chrono::steady_clock::now() + kPatience));
        log->write("after the gap");
        EXPECT_TRUE(log->settle(std::chrono::steady_clock::now() + kPatience));
        log.reset();  // the writer closes the pipe: the reader sees its end
        reader.join();
    }
    ::close(readEnd);
    const std::string err = sim::test::capturedStderr();
    EXPECT_EQ(countOf(err, "records are dropped"), 1) << err;
    EXPECT_THAT(err, AllOf(HasSubstr(kTraceVariable), HasSubstr("the pipe")));

    // Every record is there or counted by the mark that stands in its place.
    uint64_t marked = 0;
    long expected = 0;
    bool sawLast = false;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# ", 0) == 0 && line.find("dropped here") != std::string::npos) {
            const uint64_t count = std::stoull(line.substr(2));
            marked += count;
            expected += long(count);
        } else if (line == "after the gap") {
            EXPECT_EQ(expected, kRecords);
            sawLast = true;
        } else if (!line.empty() && line[0] != '#') {
            ASSERT_EQ(std::stol(line), expected) << "a record went missing without a mark";
            ++expected;
        }
    }
    EXPECT_EQ(marked, dropped);
    EXPECT_TRUE(sawLast);
}

// A FIFO that nobody reads as the trace file (reproduced: the line stopped
// and the program could not be ended): the line goes on, and close() and
// the destruction are done within the close bound.
TEST(TraceEnd, AFifoThatNobodyReadsNeitherStopsTheLineNorHoldsTheEnd) {
    TempDir dir;
    const auto fifo = dir.path / "trace.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ScriptLine line;
    line.echo = true;
    ::testing::internal::CaptureStderr();
    auto end = std::make_unique<TraceEnd>(std::make_unique<ScriptEnd>(line),
                                          TraceLog::open(kTraceVariable, fifo.string()), "COM1");
    LineSettings s;
    s.divisor = 1;
    end->settingsChanged(s);
    const auto started = std::chrono::steady_clock::now();
    std::string back;
    for (int i = 0; i < 200000; ++i) {  // far more records than the queue holds
        const Nanos now = milliseconds(i);
        end->fromUart(uint8_t('A' + i % 26), now);
        if (auto b = end->toUart(now)) back += char(*b);
    }
    EXPECT_EQ(back.size(), 200000u) << "the line went on";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "the line waited";

    const auto closing = std::chrono::steady_clock::now();
    EXPECT_TRUE(end->close()) << "the trace's trouble is no loss on the line";
    EXPECT_LT(std::chrono::steady_clock::now() - closing, LineEnd::kCloseBound + kHostSlack);
    const auto destroying = std::chrono::steady_clock::now();
    end.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - destroying, milliseconds(200)) << "the destructor waited again";

    // Lets a writer still waiting for a reader go.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::this_thread::sleep_for(milliseconds(100));
    if (reader >= 0) ::close(reader);
    EXPECT_THAT(sim::test::capturedStderr(), HasSubstr(kTraceVariable));
}

}  // namespace
}  // namespace sim::test
