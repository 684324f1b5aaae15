// The display as the far end of a simulated line, and its picture beside it.
#include "sim/line/display_end.h"
#include "sim/line/display_end_setting.h"
#include "sim/line/picture_end.h"
#include "tests/base/captured_stderr.h"

#include "tests/display/display_test_support.h"
#include "tests/line/pty_fixture.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

namespace sim {
namespace {

using test::kHostSlack;

using namespace std::chrono_literals;

// Every byte of a call arrives at the same simulated instant `now`, so a text takes no line time.
// The tests pass their own times and need no real waiting for replies or quiet spells.
void send(LineEnd& end, std::string_view bytes, Nanos now) {
    for (char b : bytes) end.fromUart(uint8_t(b), now);
}

// The built-in display with its picture kept at `png`.
std::unique_ptr<PictureEnd> pictured(const std::string& png) {
    auto display = std::make_unique<DisplayEnd>();
    // The reference is taken before the move: moving the unique_ptr hands over ownership but
    // leaves the display at its address, so the picture end still draws from the same object that
    // receives the bytes.
    const display::Display& screen = display->display();
    return std::make_unique<PictureEnd>(std::move(display), screen, display::PictureOptions{png, {}, 50ms},
                                        "ZADEVAZAD_SCREEN");
}

// Gives each test a folder of its own, named after the process id so that test processes running
// side by side do not meet, and removes it with all its contents afterwards.
class DisplayEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("display-end-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        png = (dir / "screen.png").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path dir;
    std::string png;
};

TEST_F(DisplayEndTest, RepliesGoOutWhenDue) {
    // The first option delays the reply: a command complete at 10 ms with 200 ms of delay is
    // answered at 210 ms, not at 209 ms. Nanos::max() from nextEvent means that nothing more is
    // due.
    DisplayEnd end(display::DisplayOptions{200ms, false});
    EXPECT_FALSE(end.toUart(0ns));
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, the two E would become part of the escape. G is no hex digit, so the GP and GfR
    // commands need no split.
    send(end, "\x1b" "EE", 10ms);
    EXPECT_EQ(end.nextEvent(10ms), 210ms);
    EXPECT_FALSE(end.toUart(209ms));
    EXPECT_EQ(end.toUart(210ms), display::kAck);
    EXPECT_EQ(end.nextEvent(210ms), Nanos::max());
}

TEST_F(DisplayEndTest, FailEraseGivesNak) {
    DisplayEnd end(display::DisplayOptions{1ms, true});
    send(end, "\x1b" "EE", 0ns);
    EXPECT_EQ(end.toUart(1ms), display::kNak);
}

TEST_F(DisplayEndTest, PictureIsWrittenAfterABurstOfDrawing) {
    auto end = pictured(png);
    send(*end, "\x1bGP0,0;", 0ms);
    EXPECT_EQ(end->nextEvent(0ms), Nanos::max()) << "nothing drawn yet";
    send(*end, "\x1bGfR9,9;", 10ms);
    // The quiet time of 50 ms counts from the last drawing and starts again with each one: drawn
    // at 10 ms the picture is due at 60 ms, drawn again at 30 ms it moves to 80 ms.
    EXPECT_EQ(end->nextEvent(10ms), 60ms);
    send(*end, "\x1bGfR19,19;", 30ms);  // the burst goes on
    EXPECT_EQ(end->nextEvent(30ms), 80ms);
    EXPECT_FALSE(end->toUart(79ms));
    // With nothing handed to the writer the flush succeeds at once, so the missing file shows that
    // 79 ms was too early and not that the writer was slow.
    EXPECT_TRUE(end->flushPicture());
    EXPECT_FALSE(std::filesystem::exists(png));
    // Asking for a byte at the due time is what sets the picture off. The picture is no line data,
    // so the answer is still empty.
    EXPECT_FALSE(end->toUart(80ms));
    EXPECT_TRUE(end->flushPicture());
    EXPECT_TRUE(std::filesystem::exists(png));
    EXPECT_EQ(end->nextEvent(80ms), Nanos::max());
}

// Drawing that trickles in with short quiet spells between: the picture
// follows at most every minInterval, however often the line goes quiet.
TEST_F(DisplayEndTest, PicturesComeNoMoreOftenThanTheirInterval) {
    // Atomic because the writer function can run on another thread than the test. This one only
    // counts and makes no file.
    std::atomic<int> writes{0};
    auto display = std::make_unique<DisplayEnd>();
    const display::Display& screen = display->display();
    PictureEnd end(std::move(display), screen, display::PictureOptions{png, {}, 50ms, 250ms}, "ZADEVAZAD_SCREEN",
                   [&writes](const display::Framebuffer&, const std::string&, const display::PictureStyle&,
                             std::string*) {
                       ++writes;
                       return true;
                   });
    send(end, "\x1bGP0,0;\x1bGfR9,9;", 0ms);
    EXPECT_EQ(end.nextEvent(0ms), 50ms) << "the first one after the quiet time alone";
    end.toUart(50ms);
    ASSERT_TRUE(end.flushPicture());
    EXPECT_EQ(writes.load(), 1);
    for (int i = 1; i <= 3; ++i) {  // a dot every 60 ms, quiet for 50 ms after each
        const Nanos at = 60ms * i;
        send(end, "\x1bGP" + std::to_string(20 + i) + ",5;\x1bGfR" + std::to_string(20 + i) + ",5;", at);
        // The dots come at 60, 120 and 180 ms, so quiet time alone would give 110, 170 and 230 ms.
        // The first picture was at 50 ms and the interval is 250 ms, hence 300 ms for all three.
        EXPECT_EQ(end.nextEvent(at), 300ms);
        end.toUart(at + 50ms);
    }
    ASSERT_TRUE(end.flushPicture());
    EXPECT_EQ(writes.load(), 1) << "none after each dot";
    end.toUart(300ms);
    ASSERT_TRUE(end.flushPicture());
    EXPECT_EQ(writes.load(), 2);
    // Nothing was drawn since the picture at 300 ms, yet closing writes once more.
    EXPECT_TRUE(end.close()) << "the last state always";
    EXPECT_EQ(writes.load(), 3);
}

TEST_F(DisplayEndTest, PictureIsWrittenOnDestruction) {
    {
        auto end = pictured(png);
        // Simulated time never moves on to 50 ms here, so only the destructor at the end of the
        // block can have written the file.
        send(*end, "\x1bGP0,0;\x1bGfR9,9;", 0ms);
    }
    EXPECT_TRUE(std::filesystem::exists(png));
    EXPECT_GT(std::filesystem::file_size(png), 0u);
}

TEST_F(DisplayEndTest, CloseWritesThePictureAtOnceAndSaysItIsKept) {
    auto end = pictured(png);
    send(*end, "\x1bGP0,0;\x1bGfR9,9;", 0ms);
    EXPECT_TRUE(end->close());
    EXPECT_TRUE(std::filesystem::exists(png));
    EXPECT_EQ(end->nextEvent(0ms), Nanos::max());
}

// Far ends are made for the ports in use only, so a display that nothing
// reached still shows the run's result: a blank screen.
TEST_F(DisplayEndTest, PictureIsWrittenAtTheEndEvenWhenNothingArrived) {
    { auto end = pictured(png); }
    EXPECT_TRUE(std::filesystem::exists(png));
    // A second path, so that the file left by the first display cannot satisfy the check on
    // close().
    auto closed = pictured(png + "2");
    EXPECT_TRUE(closed->close());
    EXPECT_TRUE(std::filesystem::exists(png + "2"));
}

// The folder went away under the picture: the last one cannot be kept, and
// close() says so (the program then ends with a failure).
TEST_F(DisplayEndTest, CloseSaysWhenTheLastPictureIsLost) {
    const std::filesystem::path sub = dir / "sub";
    std::filesystem::create_directories(sub);
    auto end = pictured((sub / "screen.png").string());
    send(*end, "\x1bGP0,0;\x1bGfR9,9;", 0ms);
    // No due time has been reached, so close() is the first to touch the path and meets the
    // missing folder.
    std::filesystem::remove_all(sub);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(end->close());
    EXPECT_NE(sim::test::capturedStderr().find("ZADEVAZAD_SCREEN"), std::string::npos);
}

// A file system that does not answer: close() gives the last picture its
// bound and no more, says it is lost, and the destruction does not wait.
TEST_F(DisplayEndTest, CloseIsBoundedWithAPictureThatCannotBeWritten) {
    std::promise<void> release;
    // Shared, because the lambda keeps its own copy, which a plain future does not allow. The copy
    // stays valid for a writer that outlives the picture end.
    std::shared_future<void> stuck = release.get_future().share();
    std::atomic<int> writes{0};
    auto display = std::make_unique<DisplayEnd>();
    const display::Display& screen = display->display();
    auto end = std::make_unique<PictureEnd>(
        std::move(display), screen, display::PictureOptions{png, {}, 50ms}, "ZADEVAZAD_SCREEN",
        [stuck, &writes](const display::Framebuffer&, const std::string&, const display::PictureStyle&,
                         std::string*) {
            stuck.wait();
            ++writes;
            return true;
        });
    send(*end, "\x1bGP0,0;\x1bGfR9,9;", 0ms);
    ::testing::internal::CaptureStderr();
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_FALSE(end->close());
    EXPECT_LT(std::chrono::steady_clock::now() - closing, LineEnd::kCloseBound + kHostSlack);
    const auto destroying = std::chrono::steady_clock::now();
    // Timed while the writer is still stuck; releasing it earlier would hide a destructor that
    // waits for it.
    end.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - destroying, 100ms) << "the destructor waited again";
    EXPECT_NE(sim::test::capturedStderr().find("the last picture is not in " + png), std::string::npos);
    release.set_value();  // the writer left behind ends on its own
    // The writer holds a reference to the local counter, so the test stays until the count shows
    // that it has come through.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (writes.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(writes.load(), 1);
}

TEST_F(DisplayEndTest, NoPictureWithoutAPictureEnd) {
    DisplayEnd end;
    send(end, "\x1bGP0,0;\x1bGfR9,9;", 0ms);
    EXPECT_EQ(end.nextEvent(0ms), Nanos::max());
    // Both corners belong to the filled area: 0 to 9 each way is 10 by 10 dots.
    EXPECT_EQ(display::testing::litCount(end.display().framebuffer()), 100);
}

struct SettingCase {
    const char* name;
    std::map<std::string, std::string> environment;  // "PATH" in a value is the test's picture path
    // Whether a picture path is expected in the result; the style below is compared only then.
    bool picture;
    display::PictureStyle style;
    std::vector<const char*> named;  // variables that the problems name, in order
};

// Without a colour setting, scale 1 gives black on white and a larger scale gives the LCD colours.
// A refused value counts as unset: scale 17 falls back to 1, and the colours then follow from
// that.
const SettingCase kSettings[] = {
    {"Unset", {}, false, {}, {}},
    {"PathOnly", {{kScreenVariable, "PATH"}}, true, {1, display::PictureColours::BlackOnWhite}, {}},
    {"ScaledIsLcdUnlessTold", {{kScreenVariable, "PATH"}, {kScreenScaleVariable, "3"}}, true,
     {3, display::PictureColours::Lcd}, {}},
    {"ScaledBlackOnWhite",
     {{kScreenVariable, "PATH"}, {kScreenScaleVariable, "3"}, {kScreenColoursVariable, "bw"}}, true,
     {3, display::PictureColours::BlackOnWhite}, {}},
    {"LcdAtOneToOne", {{kScreenVariable, "PATH"}, {kScreenColoursVariable, "lcd"}}, true,
     {1, display::PictureColours::Lcd}, {}},
    {"ColoursSpeltTheOtherWay", {{kScreenVariable, "PATH"}, {kScreenColorsVariable, "lcd"}}, true,
     {1, display::PictureColours::Lcd}, {}},
    {"BadScaleAndColours",
     {{kScreenVariable, "PATH"}, {kScreenScaleVariable, "17"}, {kScreenColoursVariable, "green"}}, true,
     {1, display::PictureColours::BlackOnWhite}, {kScreenScaleVariable, kScreenColoursVariable}},
    {"ScaleWithoutPath", {{kScreenScaleVariable, "2"}}, false, {}, {kScreenScaleVariable}},
    {"PathIsAFolder", {{kScreenVariable, "FOLDER"}}, false, {}, {kScreenVariable}},
    {"PathIsAFifo", {{kScreenVariable, "FIFO"}}, false, {}, {kScreenVariable}},
};

// GoogleTest finds this by argument lookup and names the case in its messages instead of dumping
// the bytes of the struct.
void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

class DisplayEndSetting : public DisplayEndTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(DisplayEndSetting, ComesFromTheEnvironment) {
    const SettingCase& c = GetParam();
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::map<std::string, std::string> environment;
    // The table is built before any test folder exists, so its placeholders become real paths only
    // here.
    for (const auto& [name, value] : c.environment)
        environment[name] = value == "PATH" ? png : value == "FOLDER" ? dir.string() : value == "FIFO" ? fifo : value;
    std::vector<std::string> problems;
    // The lookup answers like getenv, with null for an unset variable. The pointers lead into the
    // map, which stays unchanged during the call.
    const DisplayEndOptions got = displayEndOptionsFrom(
        [&](const char* name) {
            const auto it = environment.find(name);
            return it == environment.end() ? nullptr : it->second.c_str();
        },
        &problems);
    EXPECT_EQ(got.picture.path, c.picture ? png : "");
    if (c.picture) {
        EXPECT_EQ(got.picture.style.scale, c.style.scale);
        EXPECT_EQ(got.picture.style.colours, c.style.colours);
        EXPECT_EQ(got.pictureSetting, kScreenVariable);
    }
    // Must stop the test on a mismatch, since the loop below indexes `named` by the number of
    // problems.
    ASSERT_EQ(problems.size(), c.named.size()) << ::testing::PrintToString(problems);
    for (std::size_t i = 0; i < problems.size(); ++i)
        EXPECT_EQ(problems[i].rfind(std::string(c.named[i]) + ": ", 0), 0u) << problems[i];
    // Looking at the path must not have replaced the FIFO by a regular file.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, DisplayEndSetting, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sim
