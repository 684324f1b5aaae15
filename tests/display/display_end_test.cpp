// The display as the far end of a simulated line.
#include "sim/line/display_end.h"

#include "tests/display/display_test_support.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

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

TEST_F(DisplayEndTest, NoPathNoPicture) {
    DisplayEnd end;
    send(end, "\x1bGP0,0;\x1bGfR9,9;", 0ms);
    EXPECT_EQ(end.nextEvent(0ms), Nanos::max());
    EXPECT_EQ(display::testing::litCount(end.display().framebuffer()), 100);
}

}  // namespace
}  // namespace sim
