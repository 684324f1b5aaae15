// What the operator sees on the built-in display after the drawing keys: the
// whole program runs with its keys piped in, and the display's picture is
// compared pixel by pixel with a reviewed fixture.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/console/program_runner.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A decoded PNG as rows of gray bytes from the top down. When ok is false, error holds libpng's
// message and the pixels must not be used.
struct Picture {
    bool ok = false;
    std::string error;
    unsigned width = 0, height = 0;
    std::vector<uint8_t> gray;  // one byte a pixel, 0 black
    // Dark counts as lit: 127 is lit, 128 is not. Nothing checks the range, so the caller keeps x
    // below width and row below height.
    bool lit(unsigned x, unsigned row) const { return gray[row * width + x] < 128; }
};

// Uses libpng's simplified interface in its two stages: the first call reads the header, the
// second decodes the pixels. A failure in either is returned in the result and not reported here.
Picture readPicture(const fs::path& path) {
    Picture p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        p.error = image.message;
        return p;
    }
    // Has to be set between the two calls: it makes the decoder turn any colour type into one byte
    // a pixel, and PNG_IMAGE_SIZE depends on it. A 240 by 64 picture needs 15360 bytes.
    image.format = PNG_FORMAT_GRAY;
    p.width = image.width;
    p.height = image.height;
    p.gray.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows packed without padding, which the index in lit() relies on.
    p.ok = png_image_finish_read(&image, nullptr, p.gray.data(), 0, nullptr);
    if (!p.ok) p.error = image.message;
    return p;
}

// Each press is two bytes, a zero and then the code, so key(0x48, 2) gives 00 48 00 48.
std::string key(uint8_t code, int times = 1) {
    std::string keys;
    // The braces build the string from two characters; from a C string it would end at the zero
    // byte and be empty.
    for (int i = 0; i < times; ++i) keys += std::string{'\0', char(code)};
    return keys;
}

struct Screen {
    // Serves as test name, output file and fixture file, so it must be unique and hold only
    // letters, digits and underscores.
    const char* name;
    std::string keys;
};

// Each entry is a run of its own, so the bar starts from 50 every time: ten presses of 5 reach
// 100, and the eleventh wraps to 0.
const Screen kScreens[] = {
    {"graphics_page", key(0x41)},          // F7
    {"text_page", key(0x42)},              // F8
    {"bar_55", key(0x48)},                 // Up from 50
    {"bar_100", key(0x48, 10)},            // Up to 100
    {"bar_0", key(0x48, 11)},              // one more: 0
    {"bar_over_graphics_page", key(0x41) + key(0x48)},
};

void PrintTo(const Screen& screen, std::ostream* os) { *os << screen.name; }

class ScreenAfterKeys : public ::testing::TestWithParam<Screen> {};

TEST_P(ScreenAfterKeys, MatchesTheReviewedPicture) {
    const Screen& screen = GetParam();
    fs::path actual = fs::path(SCREENS_OUT_DIR) / (std::string(screen.name) + ".png");
    // Without this, a run that writes nothing could pass on the picture of an earlier one.
    fs::remove(actual);
    auto run = console_test::runProgram({"COM1"}, {"LC_ALL=C", "ZADEVAZAD_SCREEN=" + actual.string()}, screen.keys,
                                        20s);
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.status, 0) << run.err;

    Picture got = readPicture(actual);
    ASSERT_TRUE(got.ok) << actual << ": " << got.error;
    Picture want = readPicture(fs::path(SCREENS_FIXTURE_DIR) / (std::string(screen.name) + ".png"));
    ASSERT_TRUE(want.ok) << want.error;
    ASSERT_EQ(got.width, 240u);
    ASSERT_EQ(got.height, 64u);
    // The loop below indexes both pictures with the size of the first, so a fixture of another
    // size must end the test here.
    ASSERT_EQ(want.width, got.width);
    ASSERT_EQ(want.height, got.height);
    int differ = 0;
    std::string first;
    for (unsigned row = 0; row < got.height; ++row) {
        for (unsigned x = 0; x < got.width; ++x) {
            if (got.lit(x, row) == want.lit(x, row)) continue;
            // Counts every difference but lists only the first five. The y shown runs upwards from
            // the bottom: row 0 is printed as 63.
            if (differ++ < 5) first += " (" + std::to_string(x) + "," + std::to_string(63 - row) + ")";
        }
    }
    EXPECT_EQ(differ, 0) << "pixels differ from the fixture, first at (x,y)" << first << "; picture: " << actual;
}

INSTANTIATE_TEST_SUITE_P(Keys, ScreenAfterKeys, ::testing::ValuesIn(kScreens),
                         [](const auto& info) { return std::string(info.param.name); });

// However short the run and however it ends, ZADEVAZAD_SCREEN leaves a
// picture, even of a screen that nothing reached.
struct ShortRun {
    const char* name;
    std::string keys;
    // 0 sends no signal; the run then ends by its keys or the end of its input.
    int signal;
    int status;
};

const ShortRun kShortRuns[] = {
    {"NoKeys", "", 0, 0},
    {"F10", key(0x44), 0, 0},
    {"TypedText", "Hallo", 0, 0},
    {"Sigterm", "", SIGTERM, 128 + SIGTERM},
};

void PrintTo(const ShortRun& run, std::ostream* os) { *os << run.name; }

class ShortRunPicture : public ::testing::TestWithParam<ShortRun> {};

TEST_P(ShortRunPicture, IsAlwaysLeft) {
    const ShortRun& c = GetParam();
    constexpr int kRuns = 3;
    for (int i = 0; i < kRuns; ++i) {
        const fs::path picture = fs::path(SCREENS_OUT_DIR) / ("short-" + std::string(c.name) + ".png");
        // Removed in every round, so that each run has to leave a picture of its own.
        fs::remove(picture);
        console_test::RunSpec how;
        how.args = {"COM1"};
        how.env = {"LC_ALL=C", "ZADEVAZAD_SCREEN=" + picture.string()};
        how.keys = c.keys;
        how.limit = 20s;
        if (c.signal) {
            // There are no keys in the signal case, and the end of input would finish the run with
            // status 0 before the signal came.
            how.keepInputOpen = 5s;
            how.signal = c.signal;
            how.signalAfter = 100ms;
            // Once the port is in use: a run that ends before it has no display.
            how.signalOnceErrHas = "COM1: the built-in KELVO display emulator";
        }
        const auto run = console_test::runProgram(how);
        ASSERT_FALSE(run.timedOut);
        ASSERT_EQ(run.status, c.status) << run.err;
        const Picture got = readPicture(picture);
        ASSERT_TRUE(got.ok) << "run " << i << ": " << picture << ": " << got.error;
        EXPECT_EQ(got.width, 240u);
        EXPECT_EQ(got.height, 64u);
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, ShortRunPicture, ::testing::ValuesIn(kShortRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// Opening a FIFO to write normally blocks until someone reads it, and nobody does here, so a
// program that opened it would hang until the 20 s limit.
TEST(ScreenVariable, AFifoIsLeftAloneWithAMessage) {
    const fs::path fifo = fs::path(SCREENS_OUT_DIR) / "screen-fifo";
    // mkfifo fails if the name exists, for instance after a run that stopped at an assertion.
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto run = console_test::runProgram({"COM1"}, {"LC_ALL=C", "ZADEVAZAD_SCREEN=" + fifo.string()},
                                              key(0x41), 20s);
    ASSERT_FALSE(run.timedOut) << "the FIFO was opened";
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("ZADEVAZAD_SCREEN: " + fifo.string() + " is a FIFO"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_fifo(fifo));
    fs::remove(fifo);
}

}  // namespace
