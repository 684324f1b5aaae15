#include "sim/line/trace_end.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "sim/display/display.h"
#include "sim/line/display_end.h"
#include "sim/pc/pc.h"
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
void setUpLine(Pc& pc) {
    pc.out(kCom2 + Uart8250::kLcr, Uart8250::kLcrDlab);
    pc.out(kCom2 + Uart8250::kData, 6);
    pc.out(kCom2 + Uart8250::kIer, 0);
    pc.out(kCom2 + Uart8250::kLcr, 0x03);
    pc.out(kCom2 + Uart8250::kMcr, Uart8250::kMcrDtr | Uart8250::kMcrRts);
}

void send(Pc& pc, std::string_view bytes) {
    for (char b : bytes) {
        pc.out(kCom2 + Uart8250::kData, uint8_t(b));
        pc.advance(pc.uart(kCom2Index)->frameTime());
    }
}

TEST(TraceEnd, LogsTheLineToTheBuiltInDisplayAndPutsEachBurstOnDisk) {
    TempDir dir;
    const auto path = dir.path / "line.log";
    Pc pc(Pc::Mode::kStepped);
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
