// kelvo-display --device on a pseudo-terminal, as the device's other end
// sees it: the speed and frame asked for while it runs and the device's own
// settings back after every ending signal; what is no serial device, a
// device held by another program, a link planted by another user and bad
// settings refused at the start; a device that sends faster than the
// replies can leave held back.
#include "tests/line/pty_fixture.h"
#include "tests/tools/kelvo_process.h"

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>

namespace kelvo_test {
namespace {

using namespace std::chrono_literals;
using sim::test::Pty;
using sim::test::TempDir;

constexpr uid_t kOtherUser = 65534;  // nobody
const std::string kVersionQuery = "\x1b?V";
const std::string kVersionReply = "\x1b?VKELVO-EMU 1.0;";

struct Ending {
    const char* name;
    int signal;
};

void PrintTo(const Ending& ending, std::ostream* os) { *os << ending.name; }

class DeviceEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(DeviceEnding, RunsAsAskedAndPutsTheDevicesOwnSettingsBack) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    termios own = pty.slaveTermios();  // cooked, as a new pty is, at a speed nobody asks for
    cfsetispeed(&own, B9600);
    cfsetospeed(&own, B9600);
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &own), 0);
    own = pty.slaveTermios();

    KelvoProcess tool({"--device", pty.path, "--baud", "4800", "--frame", "7e2"}, KelvoProcess::Output::Pipes);
    ASSERT_TRUE(tool.waitFor("serving " + pty.path + " at 4800 baud 7E2", 5s)) << tool.output();
    // Of the frame, a pty keeps only the stop bits: Linux holds it at eight
    // data bits without parity.
    const termios running = pty.slaveTermios();
    EXPECT_EQ(cfgetospeed(&running), speed_t(B4800));
    EXPECT_EQ(cfgetispeed(&running), speed_t(B4800));
    EXPECT_TRUE(running.c_cflag & CSTOPB);
    EXPECT_EQ(running.c_lflag & (ICANON | ECHO | ISIG), 0u) << "not raw";
    pty.send(kVersionQuery);
    EXPECT_EQ(pty.receive(kVersionReply.size()), kVersionReply);

    const int status = tool.stop(GetParam().signal, 1s);
    ASSERT_NE(status, -1) << "still running a second after the signal";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam().signal);
    const termios after = pty.slaveTermios();
    EXPECT_EQ(after.c_cflag, own.c_cflag);
    EXPECT_EQ(after.c_lflag, own.c_lflag);
    EXPECT_EQ(after.c_iflag, own.c_iflag);
    EXPECT_EQ(after.c_oflag, own.c_oflag);
    EXPECT_EQ(cfgetospeed(&after), speed_t(B9600));
}

INSTANTIATE_TEST_SUITE_P(Signals, DeviceEnding,
                         ::testing::Values(Ending{"Sigterm", SIGTERM}, Ending{"Sigint", SIGINT},
                                           Ending{"Sighup", SIGHUP}, Ending{"Sigquit", SIGQUIT}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StartCase {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string says;
};

// Nothing of these is served: each ends at once, saying why.
TEST(DeviceStart, WhatCannotBeServedEndsTheToolNamingIt) {
    TempDir dir;
    const std::string file = (dir.path / "file").string();
    const std::string fifo = (dir.path / "fifo").string();
    std::ofstream(file) << "not a device";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Pty held;
    ASSERT_EQ(::flock(held.slave, LOCK_EX | LOCK_NB), 0);  // as another program holds its device

    // A link in a shared sticky folder that another user planted there
    // (planting one as another user needs root to chown it).
    TempDir shared;
    ::chmod(shared.path.c_str(), 01777);
    const std::string planted = (shared.path / "kelvo-b").string();
    Pty theirs;
    const bool canPlant = ::geteuid() == 0 && ::symlink(theirs.path.c_str(), planted.c_str()) == 0 &&
                          ::lchown(planted.c_str(), kOtherUser, kOtherUser) == 0;

    const std::string speeds = "--baud needs a standard speed: 50, 75, 110, 134, 150";
    const std::string frames = "--frame needs data bits 5-8, parity N, E or O and stop bits 1 or 2";
    std::vector<StartCase> cases = {
        {"a regular file", {"--device", file}, 2, "--device: " + file + " is a regular file, not a serial device"},
        {"a folder", {"--device", dir.path.string()}, 2, dir.path.string() + " is a folder, not a serial device"},
        {"a FIFO", {"--device", fifo}, 2, "--device: " + fifo + " is a FIFO, not a serial device"},
        {"a device that is no terminal", {"--device", "/dev/null"}, 2, "--device: /dev/null: not a serial device"},
        {"a device in use", {"--device", held.path}, 1, held.path + " is in use by another program"},
        {"a speed above 115200", {"--device", held.path, "--baud", "230400"}, 2, speeds},
        {"no standard speed", {"--device", held.path, "--baud", "19000"}, 2, speeds},
        {"a speed that is no number", {"--device", held.path, "--baud", "fast"}, 2, speeds},
        {"no speed", {"--device", held.path, "--baud"}, 2, speeds},
        {"nine data bits", {"--device", held.path, "--frame", "9N1"}, 2, frames},
        {"four data bits", {"--device", held.path, "--frame", "4N1"}, 2, frames},
        {"mark parity", {"--device", held.path, "--frame", "8M1"}, 2, frames},
        {"three stop bits", {"--device", held.path, "--frame", "8N3"}, 2, frames},
        {"a frame too long", {"--device", held.path, "--frame", "8N11"}, 2, frames},
        {"a frame too short", {"--device", held.path, "--frame", "8N"}, 2, frames},
        {"a speed without a device", {"--listen", "127.0.0.1:0", "--baud", "9600"}, 2,
         "--baud and --frame only apply together with --device or --rfc2217: a TCP line has no rate"},
        {"a frame without a device", {"--listen", "127.0.0.1:0", "--frame", "8N1"}, 2,
         "--baud and --frame only apply together with --device or --rfc2217: a TCP line has no rate"},
        {"both lines", {"--listen", "127.0.0.1:0", "--device", held.path}, 2, "--listen and --device exclude each other"},
        {"no line", {"--log"}, 2, "--listen [HOST:]PORT, --rfc2217 [HOST:]PORT or --device PATH is required"},
        {"two lines over TCP", {"--listen", "127.0.0.1:0", "--rfc2217", "127.0.0.1:0"}, 2,
         "--listen and --rfc2217 exclude each other"},
        {"RFC 2217 and a device", {"--rfc2217", "127.0.0.1:0", "--device", held.path}, 2,
         "--rfc2217 and --device exclude each other"},
        {"an empty path", {"--device", ""}, 2, "--device needs the path of a serial device"},
    };
    if (canPlant)
        cases.push_back({"a link that another user planted", {"--device", planted}, 2,
                         planted + " is a symbolic link of another user (uid 65534); it is not followed"});
    for (const auto& c : cases) {
        KelvoProcess tool(c.args, KelvoProcess::Output::Pipes);
        const int status = tool.wait(5s);
        ASSERT_TRUE(WIFEXITED(status)) << c.name << ": " << tool.output();
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.name << ": " << tool.output();
        EXPECT_NE(tool.output().find(c.says), std::string::npos) << c.name << ": " << tool.output();
    }
    struct stat st {};
    EXPECT_TRUE(::stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

// The pty's other end sends version queries as fast as it can and reads
// nothing: the tool stops reading while a second of replies is owed, so the
// pty's buffers fill and the sender is held back, and the tool stays small.
TEST(DeviceFlood, ADeviceThatSendsFasterThanRepliesLeaveIsHeldBack) {
    constexpr std::size_t kFloodBytes = 10 << 20;
    constexpr long kPeakLimitKiB = 40 * 1024;
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    KelvoProcess tool({"--device", pty.path}, KelvoProcess::Output::Pipes);
    ASSERT_TRUE(tool.waitFor("serving " + pty.path, 5s)) << tool.output();

    std::size_t sent = floodUntilHeldBack(pty.master, kVersionQuery, kFloodBytes,
                                          [&](const char* bytes, std::size_t count) {
                                              return ::write(pty.master, bytes, count);
                                          });
    expectHeldBackAndSmall(tool, sent, kFloodBytes, kPeakLimitKiB);

    // Once the replies are read, every query is answered (the last one
    // completed first), and the next one after them.
    std::string rest = sent % kVersionQuery.size() ? kVersionQuery.substr(sent % kVersionQuery.size()) : "";
    sent += rest.size();
    std::size_t replied = 0;
    for (;;) {
        pollfd p{pty.master, short(POLLIN | (rest.empty() ? 0 : POLLOUT)), 0};
        if (::poll(&p, 1, 1000) <= 0) break;
        if (p.revents & POLLOUT) {
            const ssize_t n = ::write(pty.master, rest.data(), rest.size());
            if (n > 0) rest.erase(0, std::size_t(n));
        }
        if (!(p.revents & POLLIN)) continue;
        char buf[65536];
        const ssize_t n = ::read(pty.master, buf, sizeof buf);
        if (n <= 0) break;
        replied += std::size_t(n);
    }
    ASSERT_TRUE(rest.empty());
    EXPECT_EQ(replied, sent / kVersionQuery.size() * kVersionReply.size());
    pty.send(kVersionQuery);
    EXPECT_EQ(pty.receive(kVersionReply.size()), kVersionReply);
}

}  // namespace
}  // namespace kelvo_test
