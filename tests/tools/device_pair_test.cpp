// The README's recipe end to end: socat joins two ptys back to back, the
// console runs on one end (ZADEVAZAD_COM1) and kelvo-display --device on the
// other.  F7's picture is the reviewed one, F5 is answered, and when the pair
// is torn down and made again under the same names, both ends serve the new
// one and the display keeps its screen.
#include "tests/line/pty_fixture.h"
#include "tests/support/child_environment.h"
#include "tests/tools/kelvo_process.h"
#include "tests/tools/pty_pair.h"
#include "tests/view/view_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace kelvo_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sim::test::countOf;
using sim::test::TempDir;

const std::string kF5("\x00\x3f", 2);
const std::string kF7("\x00\x41", 2);
const std::string kF10("\x00\x44", 2);
const std::string kShownVersion = "KELVO Firmware Version: KELVO-EMU 1.0;";
const std::string kTracedReply = "reply ?V \"KELVO-EMU 1.0\"";
constexpr auto kPatience = 10s;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The console on COM1, its keys on a pipe, its output in files.  Its
// standard output, a file, is written at the end; the line's trace shows
// the replies as they come.
class Console {
public:
    Console(const std::string& com1, const fs::path& dir)
        : out_(dir / "console.out"), err_(dir / "console.err"), trace_(dir / "line.log") {
        int keys[2];
        if (::pipe2(keys, O_CLOEXEC) != 0) return;
        const std::vector<std::string> env = test_support::childEnvironment(
            {"LC_ALL=C", "ZADEVAZAD_COM1=" + com1, "ZADEVAZAD_TRACE=" + trace_.string()});
        pid_ = spawn({ZADEVAZAD_BIN, "COM1"}, env, keys[0], out_, err_);
        ::close(keys[0]);
        keys_ = keys[1];
    }
    ~Console() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (keys_ >= 0) ::close(keys_);
    }

    void press(const std::string& keys) { ASSERT_EQ(::write(keys_, keys.data(), keys.size()), ssize_t(keys.size())); }
    std::string output() const { return contents(out_); }
    std::string errors() const { return contents(err_); }
    std::string trace() const { return contents(trace_); }

    // F10, and the exit status (-1 when it did not end in time).
    int end() {
        press(kF10);
        int status = -1;
        within(kPatience, [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
        ended_ = WIFEXITED(status);
        return ended_ ? WEXITSTATUS(status) : -1;
    }

private:
    const fs::path out_, err_, trace_;
    pid_t pid_ = -1;
    int keys_ = -1;
    bool ended_ = false;
};

// "" when the picture at `path` is the reviewed graphics page, else how not.
std::string differenceFromGraphicsPage(const fs::path& path) {
    std::string error;
    const auto want = view_test::readPngFile(fs::path(SCREENS_FIXTURE_DIR) / "graphics_page.png", &error);
    if (!want) return "the fixture: " + error;
    const auto got = view_test::readPngFile(path.string(), &error);
    if (!got) return path.string() + ": " + error;
    if (got->width != want->width || got->height != want->height) return "the picture's size differs";
    int differ = 0;
    for (unsigned y = 0; y < got->height; ++y)
        for (unsigned x = 0; x < got->width; ++x) differ += (got->at(x, y)[0] < 128) != (want->at(x, y)[0] < 128);
    return differ ? std::to_string(differ) + " pixels differ from the reviewed graphics page" : "";
}

TEST(DevicePair, ConsoleAndDisplayOnAPtyPairThatIsMadeAgain) {
    TempDir dir;
    const fs::path a = dir.path / "kelvo-a", b = dir.path / "kelvo-b", picture = dir.path / "screen.png";
    PtyPair pair(SOCAT_BIN, a, b, dir.path / "socat.log");

    // Started before its device is there, the display waits for it.
    KelvoProcess display({"--device", b.string(), "--png", picture.string()}, KelvoProcess::Output::Pipes);
    ASSERT_TRUE(display.waitFor(b.string() + " is not there", kPatience)) << display.output();
    ASSERT_TRUE(pair.make());
    ASSERT_TRUE(display.waitFor(b.string() + " is there now: serving it at 19200 baud 8N1", kPatience))
        << display.output();

    Console console(a.string(), dir.path);
    console.press(kF7);
    std::string difference = "no picture";
    EXPECT_TRUE(within(kPatience, [&] { return (difference = differenceFromGraphicsPage(picture)).empty(); }))
        << difference;
    console.press(kF5);
    EXPECT_TRUE(within(kPatience, [&] { return countOf(console.trace(), kTracedReply) == 1; }))
        << console.trace() << console.errors();

    // The pair goes away and comes back under the same names.
    pair.tearDown();
    EXPECT_TRUE(display.waitFor(b.string() + " has gone away", kPatience)) << display.output();
    ASSERT_TRUE(pair.make());
    EXPECT_TRUE(display.waitFor(b.string() + " is back: serving it", kPatience)) << display.output();
    ASSERT_TRUE(within(kPatience, [&] { return console.errors().find("is back") != std::string::npos; }))
        << console.errors();
    console.press(kF5);
    EXPECT_TRUE(within(kPatience, [&] { return countOf(console.trace(), kTracedReply) == 2; }))
        << "F5 on the new pair was not answered: " << console.trace() << console.errors();

    // The last picture, written at the end, still holds what F7 drew.
    const int status = display.stop(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status)) << display.output();
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(differenceFromGraphicsPage(picture), "") << "the screen was not kept";
    EXPECT_EQ(countOf(display.output(), "has gone away"), 1) << display.output();
    EXPECT_EQ(console.end(), 0) << console.errors();
    EXPECT_EQ(countOf(console.output(), kShownVersion), 2) << console.output();
}

}  // namespace
}  // namespace kelvo_test
