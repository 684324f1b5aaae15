// The display as the far end of a simulated line.
#include "sim/line/display_end.h"
#include "sim/line/display_end_setting.h"

#include "tests/display/display_test_support.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>

namespace sim {
namespace {

using namespace std::chrono_literals;

DisplayEndOptions options(std::string pngPath, Nanos eraseDuration = 1s, bool failErase = false) {
    DisplayEndOptions o;
    o.pngPath = std::move(pngPath);
    o.eraseDuration = eraseDuration;
    o.failErase = failErase;
    return o;
}

void send(DisplayEnd& end, std::string_view bytes, Nanos now) {
    for (char b : bytes) end.fromUart(uint8_t(b), now);
}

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
    DisplayEnd end(options("", 200ms));
    EXPECT_FALSE(end.toUart(0ns));
    send(end, "\x1b" "EE", 10ms);
    EXPECT_EQ(end.nextEvent(10ms), 210ms);
    EXPECT_FALSE(end.toUart(209ms));
    EXPECT_EQ(end.toUart(210ms), display::kAck);
    EXPECT_EQ(end.nextEvent(210ms), Nanos::max());
}

TEST_F(DisplayEndTest, FailEraseGivesNak) {
    DisplayEnd end(options("", 1ms, true));
    send(end, "\x1b" "EE", 0ns);
    EXPECT_EQ(end.toUart(1ms), display::kNak);
}

TEST_F(DisplayEndTest, PictureIsWrittenAfterABurstOfDrawing) {
    DisplayEnd end(options(png));
    ASSERT_EQ(DisplayEndOptions{}.pngQuietTime, 50ms);
    send(end, "\x1bGP0,0;", 0ms);
    EXPECT_EQ(end.nextEvent(0ms), Nanos::max()) << "nothing drawn yet";
    send(end, "\x1bGfR9,9;", 10ms);
    EXPECT_EQ(end.nextEvent(10ms), 60ms);
    send(end, "\x1bGfR19,19;", 30ms);  // the burst goes on
    EXPECT_EQ(end.nextEvent(30ms), 80ms);
    EXPECT_FALSE(end.toUart(79ms));
    end.flushPicture();
    EXPECT_FALSE(std::filesystem::exists(png));
    EXPECT_FALSE(end.toUart(80ms));
    end.flushPicture();
    EXPECT_TRUE(std::filesystem::exists(png));
    EXPECT_EQ(end.nextEvent(80ms), Nanos::max());
}

TEST_F(DisplayEndTest, PictureIsWrittenOnDestruction) {
    {
        DisplayEnd end(options(png));
        send(end, "\x1bGP0,0;\x1bGfR9,9;", 0ms);
    }
    EXPECT_TRUE(std::filesystem::exists(png));
    EXPECT_GT(std::filesystem::file_size(png), 0u);
}

TEST_F(DisplayEndTest, CloseWritesThePictureAtOnce) {
    DisplayEnd end(options(png));
    send(end, "\x1bGP0,0;\x1bGfR9,9;", 0ms);
    end.close();
    EXPECT_TRUE(std::filesystem::exists(png));
    EXPECT_EQ(end.nextEvent(0ms), Nanos::max());
}

// Far ends are made for the ports in use only, so a display that nothing
// reached still shows the run's result: a blank screen.
TEST_F(DisplayEndTest, PictureIsWrittenAtTheEndEvenWhenNothingArrived) {
    { DisplayEnd end(options(png)); }
    EXPECT_TRUE(std::filesystem::exists(png));
    DisplayEnd closed(options(png + "2"));
    closed.close();
    EXPECT_TRUE(std::filesystem::exists(png + "2"));
}

TEST_F(DisplayEndTest, NoPathNoPicture) {
    DisplayEnd end;
    send(end, "\x1bGP0,0;\x1bGfR9,9;", 0ms);
    EXPECT_EQ(end.nextEvent(0ms), Nanos::max());
    EXPECT_EQ(display::testing::litCount(end.display().framebuffer()), 100);
}

struct SettingCase {
    const char* name;
    std::map<std::string, std::string> environment;  // "PATH" in a value is the test's picture path
    bool picture;
    display::PictureStyle style;
    std::vector<const char*> named;  // variables that the problems name, in order
};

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
    {"BadScaleAndColours",
     {{kScreenVariable, "PATH"}, {kScreenScaleVariable, "17"}, {kScreenColoursVariable, "green"}}, true,
     {1, display::PictureColours::BlackOnWhite}, {kScreenScaleVariable, kScreenColoursVariable}},
    {"ScaleWithoutPath", {{kScreenScaleVariable, "2"}}, false, {}, {kScreenScaleVariable}},
    {"PathIsAFolder", {{kScreenVariable, "FOLDER"}}, false, {}, {kScreenVariable}},
    {"PathIsAFifo", {{kScreenVariable, "FIFO"}}, false, {}, {kScreenVariable}},
};

void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

class DisplayEndSetting : public DisplayEndTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(DisplayEndSetting, ComesFromTheEnvironment) {
    const SettingCase& c = GetParam();
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::map<std::string, std::string> environment;
    for (const auto& [name, value] : c.environment)
        environment[name] = value == "PATH" ? png : value == "FOLDER" ? dir.string() : value == "FIFO" ? fifo : value;
    std::vector<std::string> problems;
    const DisplayEndOptions got = displayEndOptionsFrom(
        [&](const char* name) {
            const auto it = environment.find(name);
            return it == environment.end() ? nullptr : it->second.c_str();
        },
        &problems);
    EXPECT_EQ(got.pngPath, c.picture ? png : "");
    if (c.picture) {
        EXPECT_EQ(got.pngStyle.scale, c.style.scale);
        EXPECT_EQ(got.pngStyle.colours, c.style.colours);
        EXPECT_EQ(got.pngSetting, kScreenVariable);
    }
    ASSERT_EQ(problems.size(), c.named.size()) << ::testing::PrintToString(problems);
    for (std::size_t i = 0; i < problems.size(); ++i)
        EXPECT_EQ(problems[i].rfind(std::string(c.named[i]) + ": ", 0), 0u) << problems[i];
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

INSTANTIATE_TEST_SUITE_P(Cases, DisplayEndSetting, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sim
