#include "sim/line/device_end.h"

#include <sys/file.h>
#include <sys/ioctl.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/base/captured_stderr.h"
#include "tests/line/pty_fixture.h"

namespace sim::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kVariable = "ZADEVAZAD_COM2";

LineSettings settingsOf(uint32_t divisor, uint8_t dataBits, char parity, uint8_t stopBits) {
    LineSettings s;
    s.divisor = divisor;
    s.dataBits = dataBits;
    s.parity = parity;
    s.stopBits = stopBits;
    s.dtr = true;
    s.rts = true;
    return s;
}

// What the device was set to, as the end tells it.
struct DeviceSettingsLog : LinkListener {
    std::mutex mu;
    std::vector<std::string> set;
    std::vector<LinkEvent> events;
    void linkEvent(LinkEvent event, const std::string& detail) override {
        std::lock_guard lock(mu);
        if (event == LinkEvent::kDeviceSet) set.push_back(detail);
        else events.push_back(event);
    }
    std::vector<std::string> applied() {
        std::lock_guard lock(mu);
        return set;
    }
};

// ---- speeds -------------------------------------------------------------------

struct SpeedCase {
    uint32_t divisor;
    speed_t code;
    bool exact;
};

TEST(DeviceSpeed, NamesTheStandardSpeedOrTheNearest) {
    const SpeedCase cases[] = {
        {1, B115200, true}, {3, B38400, true},   {6, B19200, true},   {12, B9600, true},
        {384, B300, true},  {857, B134, true},   {1047, B110, true},  {2304, B50, true},
        {7, B19200, false}, {5, B19200, false},  {4, B38400, false},  {1600, B75, false},
        {0, B50, false},    {65535, B50, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("divisor " + std::to_string(c.divisor));
        const DeviceSpeed speed = deviceSpeedFor(c.divisor);
        EXPECT_EQ(speed.code, c.code);
        EXPECT_EQ(speed.exact, c.exact);
    }
}

// ---- on a pty --------------------------------------------------------------------

class DeviceEndOnPty : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(pty.path.empty()) << "openpty failed"; }

    std::unique_ptr<DeviceEnd> open(const std::string& path) {
        auto end = std::make_unique<DeviceEnd>(kVariable, path);
        end->attach([this] { ++wakes; });
        return end;
    }

    // The device's own speed, before the end takes it.
    void giveTheDevice(speed_t speed) {
        termios own = pty.slaveTermios();
        cfsetospeed(&own, speed);
        cfsetispeed(&own, speed);
        ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &own), 0);
    }

    Pty pty;
    std::atomic<int> wakes{0};
};

struct FormatCase {
    LineSettings settings;
    speed_t speed;
    tcflag_t frame;  // among CSIZE, PARENB, PARODD, CMSPAR, CSTOPB
};

constexpr tcflag_t kFrameFlags = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

const FormatCase kFormats[] = {
    {settingsOf(6, 8, 'N', 1), B19200, CS8},
    {settingsOf(12, 7, 'E', 2), B9600, CS7 | PARENB | CSTOPB},
    {settingsOf(1, 8, 'O', 1), B115200, CS8 | PARENB | PARODD},
    {settingsOf(96, 5, 'M', 1), B1200, CS5 | PARENB | PARODD | CMSPAR},
    {settingsOf(3, 6, 'S', 2), B38400, CS6 | PARENB | CMSPAR | CSTOPB},
};

std::string nameOf(const LineSettings& s) {
    return std::to_string(s.divisor) + " " + std::to_string(s.dataBits) + s.parity + std::to_string(s.stopBits);
}

void expectRaw(const termios& t) {
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_TRUE(t.c_cflag & CREAD);
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST(DeviceTermios, TakesTheUartsSpeedAndFrameAndMakesTheDeviceRaw) {
    termios cooked{};
    cooked.c_iflag = ICRNL | IXON | IXOFF;
    cooked.c_oflag = OPOST | ONLCR;
    cooked.c_cflag = CS8 | CREAD | HUPCL | CRTSCTS | PARENB | CSTOPB;
    cooked.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    cfsetospeed(&cooked, B2400);
    cfsetispeed(&cooked, B2400);
    for (const auto& c : kFormats) {
        SCOPED_TRACE(nameOf(c.settings));
        const termios t = deviceTermios(cooked, c.settings);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & kFrameFlags, c.frame);
        EXPECT_TRUE(t.c_cflag & HUPCL);  // the device's own choice
        expectRaw(t);
    }
}

// A pty keeps the speed, the stop bits and the kind of parity, but reads
// back 8 data bits without parity whatever it is given.
TEST_F(DeviceEndOnPty, PutsTheUartsSettingsOnTheDevice) {
    constexpr tcflag_t kPtyKeeps = PARODD | CMSPAR | CSTOPB;
    auto end = open(pty.path);
    ASSERT_TRUE(end->connected());
    for (const auto& c : kFormats) {
        SCOPED_TRACE(nameOf(c.settings));
        end->settingsChanged(c.settings);
        EXPECT_TRUE(eventually([&] {
            termios t = pty.slaveTermios();
            return cfgetospeed(&t) == c.speed && cfgetispeed(&t) == c.speed &&
                   (t.c_cflag & kPtyKeeps) == (c.frame & kPtyKeeps);
        }));
        expectRaw(pty.slaveTermios());
    }
}

TEST_F(DeviceEndOnPty, CarriesBytesBothWaysAndWakesTheClockForWhatArrives) {
    auto end = open(pty.path);
    end->settingsChanged(settingsOf(6, 8, 'N', 1));
    const std::string command = "\x1b?V";
    for (char c : command) end->fromUart(uint8_t(c), Nanos(0));
    EXPECT_EQ(pty.receive(command.size()), command);

    // Every byte value, the ones a terminal would edit or translate among them.
    std::string reply = "\x1b?V1.23;";
    for (int b = 0; b < 256; ++b) reply += char(b);
    pty.send(reply);
    EXPECT_EQ(takeFromEnd(*end, reply.size()), reply);
    EXPECT_GT(wakes.load(), 0);
}

TEST_F(DeviceEndOnPty, ToleratesADeviceWithoutModemLinesSilently) {
    ::testing::internal::CaptureStderr();
    {
        auto end = open(pty.path);
        LineSettings s = settingsOf(6, 8, 'N', 1);
        end->settingsChanged(s);
        s.dtr = false;
        s.breakOn = true;
        end->settingsChanged(s);
        s.rts = false;
        s.breakOn = false;
        end->settingsChanged(s);
        end->fromUart('A', Nanos(0));
        EXPECT_EQ(pty.receive(1), "A");
        // Such a line counts as one that is there.
        EXPECT_EQ(end->modemLines(), kModemCts | kModemDsr | kModemDcd);
    }
    EXPECT_THAT(sim::test::capturedStderr(), IsEmpty());
}

TEST_F(DeviceEndOnPty, GivesTheDeviceItsOwnSettingsBackWhenDestroyed) {
    termios own = pty.slaveTermios();
    cfsetospeed(&own, B2400);
    cfsetispeed(&own, B2400);
    own.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &own), 0);
    {
        auto end = open(pty.path);
        end->settingsChanged(settingsOf(6, 8, 'N', 1));
        ASSERT_TRUE(eventually([&] {
            termios t = pty.slaveTermios();
            return cfgetospeed(&t) == B19200;
        }));
    }
    termios after = pty.slaveTermios();
    EXPECT_EQ(cfgetospeed(&after), B2400);
    EXPECT_TRUE(after.c_lflag & ICANON);
    EXPECT_TRUE(after.c_lflag & ECHO);
}

TEST_F(DeviceEndOnPty, GivesTheDeviceItsOwnSettingsBackOnClose) {
    giveTheDevice(B4800);
    auto end = open(pty.path);
    end->settingsChanged(settingsOf(6, 8, 'N', 1));
    ASSERT_TRUE(eventually([&] {
        termios t = pty.slaveTermios();
        return cfgetospeed(&t) == B19200;
    }));
    end->close();
    termios after = pty.slaveTermios();
    EXPECT_EQ(cfgetospeed(&after), B4800);
    // Nothing puts the UART's settings back after that, not even a change.
    end->settingsChanged(settingsOf(12, 8, 'N', 1));
    std::this_thread::sleep_for(DeviceEnd::kSettleTime * 10);
    after = pty.slaveTermios();
    EXPECT_EQ(cfgetospeed(&after), B4800);
}

// A device that takes nothing (here: nobody reads the pty's other side):
// the program ends all the same, within the close bound; what did not leave
// the device is said to be lost, and the device has its own settings back.
TEST_F(DeviceEndOnPty, CloseIsBoundedWithADeviceThatTakesNothing) {
    giveTheDevice(B4800);
    auto end = open(pty.path);
    end->settingsChanged(settingsOf(6, 8, 'N', 1));
    ASSERT_TRUE(fillUntilNothingMoves(*end)) << "the device took everything";
    ::testing::internal::CaptureStderr();
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_FALSE(end->close());
    EXPECT_LT(std::chrono::steady_clock::now() - closing, LineEnd::kCloseBound + kHostSlack);
    const termios after = pty.slaveTermios();
    EXPECT_EQ(cfgetospeed(&after), B4800);
    end.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, LineEnd::kCloseBound + kHostSlack) << "the destructor waited again";
    const std::string err = sim::test::capturedStderr();
    EXPECT_THAT(err, HasSubstr(kVariable));
    EXPECT_THAT(err, HasSubstr("they are lost"));
}

// What the UART sent just before the end still reaches a device that takes it.
TEST_F(DeviceEndOnPty, CloseLetsTheLastBytesOut) {
    auto end = open(pty.path);
    end->settingsChanged(settingsOf(6, 8, 'N', 1));
    for (char c : std::string("last words")) end->fromUart(uint8_t(c), Nanos(0));
    EXPECT_TRUE(end->close());
    EXPECT_EQ(pty.receive(10), "last words");
}

TEST_F(DeviceEndOnPty, SaysOnceWhenItRunsAtTheNearestStandardSpeed) {
    ::testing::internal::CaptureStderr();
    {
        auto end = open(pty.path);
        end->settingsChanged(settingsOf(7, 8, 'N', 1));
        end->fromUart('A', Nanos(0));
        end->fromUart('B', Nanos(0));
        EXPECT_EQ(pty.receive(2), "AB");
        termios t = pty.slaveTermios();
        EXPECT_EQ(cfgetospeed(&t), B19200);
    }
    const std::string err = sim::test::capturedStderr();
    EXPECT_EQ(countOf(err, "no standard speed"), 1) << err;
    EXPECT_THAT(err, HasSubstr(kVariable));
    EXPECT_THAT(err, HasSubstr("115200/7"));
    EXPECT_THAT(err, HasSubstr("19200"));
}

TEST_F(DeviceEndOnPty, ASecondEndOnTheSameDeviceFindsItBusy) {
    auto first = open(pty.path);
    ASSERT_TRUE(first->connected());
    ::testing::internal::CaptureStderr();
    auto second = open(pty.path);
    const std::string err = sim::test::capturedStderr();
    EXPECT_FALSE(second->connected());
    EXPECT_THAT(err, HasSubstr(kVariable));
    EXPECT_THAT(err, HasSubstr(pty.path));
    EXPECT_THAT(err, HasSubstr("in use"));
    // The second is a cable to nothing; the first still carries the line.
    second->fromUart('X', Nanos(0));
    EXPECT_EQ(second->modemLines(), 0);
    first->fromUart('Y', Nanos(0));
    EXPECT_EQ(pty.receive(1), "Y");
}

TEST_F(DeviceEndOnPty, HonoursTheLockOfAnotherProgram) {
    int other = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    ::testing::internal::CaptureStderr();
    auto end = open(pty.path);
    EXPECT_THAT(sim::test::capturedStderr(), HasSubstr("in use"));
    EXPECT_FALSE(end->connected());
    ::close(other);
}

// An unplugged adapter: the device hangs up and its node goes.  The test
// reaches the pty through a link of its own, since another program may get
// the pty's number as soon as it is free.
TEST_F(DeviceEndOnPty, AHangUpIsReportedOnceAndTheLineLeadsNowhere) {
    TempDir dir;
    const auto link = dir.path / "adapter";
    std::filesystem::create_symlink(pty.path, link);
    ::testing::internal::CaptureStderr();
    auto end = open(link.string());
    end->settingsChanged(settingsOf(6, 8, 'N', 1));
    ASSERT_TRUE(end->connected());
    const int wakesBefore = wakes.load();
    pty.closeBoth();
    std::filesystem::remove(link);
    EXPECT_TRUE(eventually([&] { return !end->connected(); }));
    EXPECT_GT(wakes.load(), wakesBefore);
    EXPECT_EQ(end->modemLines(), 0);
    end->fromUart('X', Nanos(0));  // vanishes
    EXPECT_FALSE(end->toUart(Nanos(0)));
    // A few rounds of looking for the device again say nothing more.
    std::this_thread::sleep_for(DeviceEnd::kReconnectInterval * 3);
    end.reset();
    const std::string err = sim::test::capturedStderr();
    EXPECT_EQ(countOf(err, "has gone away"), 1) << err;
    EXPECT_THAT(err, HasSubstr(kVariable));
    EXPECT_THAT(err, HasSubstr(link.string()));
    EXPECT_EQ(countOf(err, "connected again"), 0) << err;
}

TEST_F(DeviceEndOnPty, ReconnectsWhenThePathLeadsToADeviceAgain) {
    TempDir dir;
    const auto link = dir.path / "adapter";
    std::filesystem::create_symlink(pty.path, link);

    ::testing::internal::CaptureStderr();
    auto end = open(link.string());
    DeviceSettingsLog log;
    end->setLinkListener(&log);
    ASSERT_TRUE(end->connected());
    end->settingsChanged(settingsOf(12, 7, 'E', 2));
    end->fromUart('A', Nanos(0));
    EXPECT_EQ(pty.receive(1), "A");

    pty.closeBoth();
    std::filesystem::remove(link);
    ASSERT_TRUE(eventually([&] { return !end->connected(); }));

    // The adapter comes back under another node; the link follows it.
    Pty replugged;
    std::filesystem::create_symlink(replugged.path, link);
    ASSERT_TRUE(eventually([&] { return end->connected(); }));

    // It has the settings that the UART has now, and carries bytes again.
    EXPECT_TRUE(eventually([&] {
        termios t = replugged.slaveTermios();
        return cfgetospeed(&t) == B9600 && (t.c_cflag & CSTOPB);
    }));
    end->fromUart('B', Nanos(0));
    EXPECT_EQ(replugged.receive(1), "B");
    replugged.send("C");
    EXPECT_EQ(takeFromEnd(*end, 1), "C");
    end.reset();
    EXPECT_THAT(log.events, ::testing::ElementsAre(LinkEvent::kDeviceBack, LinkEvent::kDeviceGone, LinkEvent::kDeviceBack));

    const std::string err = sim::test::capturedStderr();
    EXPECT_EQ(countOf(err, "has gone away"), 1) << err;
    EXPECT_EQ(countOf(err, "connected again"), 1) << err;
    EXPECT_THAT(err, HasSubstr(link.string()));
}

TEST_F(DeviceEndOnPty, WaitsForADeviceThatIsNotThereYet) {
    TempDir dir;
    const auto link = dir.path / "adapter";
    ::testing::internal::CaptureStderr();
    auto end = open(link.string());
    EXPECT_FALSE(end->connected());
    std::filesystem::create_symlink(pty.path, link);
    ASSERT_TRUE(eventually([&] { return end->connected(); }));
    end->settingsChanged(settingsOf(6, 8, 'N', 1));
    end->fromUart('A', Nanos(0));
    EXPECT_EQ(pty.receive(1), "A");
    end.reset();
    const std::string err = sim::test::capturedStderr();
    EXPECT_THAT(err, HasSubstr("until it appears"));
    EXPECT_EQ(countOf(err, "is there now"), 1) << err;
}

// The driver's divisor change as the UART passes it on: LCR 0xFF (DLAB, and
// with it break, stick parity and two stop bits), the low divisor byte, the
// high one, then the real frame.  From 110 baud (divisor 0x0417) to 9600 7E1
// (0x000C): half-written, the divisor is 0x040C.
std::vector<LineSettings> divisorChange() {
    LineSettings passing = settingsOf(1047, 8, 'S', 2);
    passing.breakOn = true;
    passing.divisorLatchOpen = true;
    std::vector<LineSettings> steps{passing};
    passing.divisor = 0x040C;
    steps.push_back(passing);
    passing.divisor = 12;
    steps.push_back(passing);
    steps.push_back(settingsOf(12, 7, 'E', 1));
    return steps;
}

// Whatever the thread's timing, only whole settings reach the wire: with a
// byte after them at once, or after they have held for the settle time, and
// never while the divisor latch is open, however long the program pauses
// in the middle of the change.
TEST_F(DeviceEndOnPty, AHalfWrittenDivisorChangeNeverReachesTheWire) {
    struct Case {
        const char* name;
        std::chrono::milliseconds settle;  // long where a byte follows: no timing can cut in
        bool byteFollows;
        std::chrono::milliseconds pause;  // between two steps of the change
    };
    const Case cases[] = {{"a byte follows", std::chrono::seconds(30), true, std::chrono::milliseconds(0)},
                          {"nothing follows", std::chrono::milliseconds(300), false, std::chrono::milliseconds(0)},
                          {"the program pauses mid-change", std::chrono::milliseconds(1), false,
                           std::chrono::milliseconds(50)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceSettingsLog log;
        auto end = std::make_unique<DeviceEnd>(kVariable, pty.path, c.settle);
        end->setLinkListener(&log);
        end->settingsChanged(settingsOf(1047, 8, 'N', 1));
        end->fromUart('A', Nanos(0));
        EXPECT_EQ(pty.receive(1), "A");
        for (const LineSettings& step : divisorChange()) {
            end->settingsChanged(step);
            std::this_thread::sleep_for(c.pause);
        }
        if (c.byteFollows) {
            end->fromUart('B', Nanos(0));
            EXPECT_EQ(pty.receive(1), "B");
        }
        EXPECT_TRUE(eventually([&] { return log.applied().size() >= 2; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a wrong step to show
        end->setLinkListener(nullptr);
        EXPECT_THAT(log.applied(), ::testing::ElementsAre("110 baud 8N1, DTR on, RTS on", "9600 baud 7E1, DTR on, RTS on"));
        const termios t = pty.slaveTermios();
        EXPECT_EQ(cfgetospeed(&t), B9600);
    }
}

// A device that sends faster than the line carries: the end reads up to its
// bound, the rest waits in the device's buffer, and nothing is lost.
TEST_F(DeviceEndOnPty, AFloodFromTheDeviceIsHeldInItsOwnBuffer) {
    constexpr std::size_t kFlood = 1024 * 1024;
    auto end = open(pty.path);
    end->settingsChanged(settingsOf(1, 8, 'N', 1));
    std::atomic<std::size_t> written{0};
    std::atomic<bool> done{false};
    std::thread device([&] {
        uint8_t chunk[4096];
        while (written < kFlood && !done) {
            pollfd p{pty.master, POLLOUT, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const std::size_t n = std::min(sizeof chunk, kFlood - written);
            for (std::size_t i = 0; i < n; ++i) chunk[i] = uint8_t((written + i) * 13 + (written + i) / 256);
            const ssize_t w = write(pty.master, chunk, n);
            if (w > 0) written += std::size_t(w);
        }
    });
    EXPECT_TRUE(eventually([&] { return end->queuedToUart() == ThreadedEnd::kToUartBound; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(written.load(), kFlood) << "nothing held the device back";
    EXPECT_EQ(end->queuedToUart(), ThreadedEnd::kToUartBound);

    std::size_t taken = 0, most = 0;
    bool inOrder = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (taken < kFlood && std::chrono::steady_clock::now() < until) {
        most = std::max(most, end->queuedToUart());
        auto b = end->toUart(Nanos(0));
        if (!b) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        inOrder = inOrder && *b == uint8_t(taken * 13 + taken / 256);
        ++taken;
    }
    done = true;
    device.join();
    EXPECT_EQ(taken, kFlood);
    EXPECT_TRUE(inOrder);
    EXPECT_LE(most, ThreadedEnd::kToUartBound);
}

TEST(DeviceEnd, AFileThatIsNoTerminalLeadsNowhere) {
    TempDir dir;
    const auto file = dir.path / "plain";
    { std::ofstream(file) << "x"; }
    ::testing::internal::CaptureStderr();
    DeviceEnd end(kVariable, file.string());
    const std::string err = sim::test::capturedStderr();
    EXPECT_FALSE(end.connected());
    EXPECT_THAT(err, HasSubstr("not a serial device"));
    EXPECT_THAT(err, HasSubstr(kVariable));
}

}  // namespace
}  // namespace sim::test
