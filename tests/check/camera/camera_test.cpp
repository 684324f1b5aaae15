// kelvo-check's camera as the check's steps will use it, against the
// station's stand-in: kelvo-display on a TCP line with its camera, an MJPEG
// stream over HTTP of photos of its own screen that show a drawing only
// the camera's lag later.  The test draws what the check draws (the
// calibration screens, the check's own steps), ends each drawing with a
// query whose answer says the display has drawn it, and asks the camera.
#include "tools/kelvo-check/camera/camera.h"
#include "tools/kelvo-check/command_text.h"
#include "tools/kelvo-check/steps.h"

#include "sim/display/display.h"
#include "tests/tools/kelvo_process.h"

#include "tests/check/camera/dot_printing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <signal.h>

namespace kelvo_check::camera {
namespace {

using namespace std::chrono_literals;
using kelvo_test::KelvoProcess;
using testing::HasSubstr;

constexpr auto kCameraLag = 150ms;

// A sanitized kelvo-display renders a few frames a second where a plain one
// renders twenty: the camera is given the time that takes.
#ifdef KELVO_DISPLAY_SANITIZED
constexpr auto kLagSlack = 2000ms;
#else
constexpr auto kLagSlack = 400ms;
#endif

CameraOptions options() {
    CameraOptions o;
#ifdef KELVO_DISPLAY_SANITIZED
    o.shotLimit = 20s;
    o.window = 5s;
    o.blinkWindow = 8s;
#endif
    return o;
}


class CameraOnKelvoDisplay : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{"--listen",      "127.0.0.1:0", "--camera",   "127.0.0.1:0",
                                      "--camera-size", "1280x720",    "--camera-rate", "20",
                                      "--camera-lag",  std::to_string(kCameraLag.count()), "--camera-pose", "scale=5"};
        args.insert(args.end(), more.begin(), more.end());
        tool_ = std::make_unique<KelvoProcess>(args, KelvoProcess::Output::Pipes);
        const int linePort = tool_->listeningPort();
        ASSERT_GT(linePort, 0) << tool_->output();
        const std::string marker = "the camera's stream at ";
        ASSERT_TRUE(tool_->waitFor(".mjpg", 5s)) << tool_->output();
        const std::string& out = tool_->output();
        const std::size_t at = out.rfind(marker) + marker.size();
        url_ = out.substr(at, out.find(".mjpg", at) + 5 - at);
        line_ = std::make_unique<kelvo_test::Client>(linePort);
        ASSERT_TRUE(line_->connected());
        std::string error;
        camera_ = Camera::open(url_, options(), -1, error);
        ASSERT_TRUE(camera_) << error;
    }

    // Draws `bytes` on the panel and `expected` (the same unless given) in
    // the oracle, and returns when the panel has drawn them: its answer to a
    // query after them has come.
    Clock::time_point draw(const std::string& bytes, std::optional<std::string> expected = std::nullopt) {
        const std::string query = command(CMD_QUERY_TEXTPOS);
        feedOracle(expected.value_or(bytes) + query);
        EXPECT_TRUE(line_->send(bytes + query));
        std::string answer;
        const Clock::time_point until = Clock::now() + 5s;
        while (answer.find(';') == std::string::npos && Clock::now() < until) answer += line_->receive(1, 100ms);
        EXPECT_THAT(answer, HasSubstr(";")) << "the display did not answer";
        return Clock::now();
    }

    void feedOracle(const std::string& bytes) {
        for (char b : bytes) oracle_.feed(uint8_t(b), t_ += std::chrono::microseconds(520));
        while (oracle_.takeReply(sim::Nanos::max())) {
        }
    }

    const CameraCalibration& calibrated() {
        for (Shot shot : kShots) {
            const ShotResult r = camera_->takeShot(shot, draw(shotBytes(shot)));
            EXPECT_TRUE(r.ok) << shotName(shot) << ": " << r.problem;
        }
        return camera_->calibrate();
    }

    PictureResult picture(const std::string& bytes, bool images = false, bool blink = false) {
        const Clock::time_point ended = draw(bytes);
        return camera_->checkPicture(oracle_.framebuffer(), oracle_.cursor(), ended, images, blink);
    }

    std::unique_ptr<KelvoProcess> tool_;
    std::unique_ptr<kelvo_test::Client> line_;
    std::string url_;
    std::unique_ptr<Camera> camera_;
    sim::display::Display oracle_;
    sim::Nanos t_{0};
};

TEST_F(CameraOnKelvoDisplay, CalibratesMeasuresTheLagAndChecksEachPicture) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_THAT(camera_->description(), HasSubstr("(MJPEG over HTTP, 1280x720)"));
    const CameraCalibration& c = calibrated();
    ASSERT_TRUE(c.ok) << c.problem;
    EXPECT_TRUE(c.dots.clean()) << testing::PrintToString(c.dots.describe());
    EXPECT_NEAR(c.pixelsPerDot, 5.0, 0.1);
    // The stream's own lag, and up to a frame's time and the way to the
    // check (a slow build renders fewer frames a second than asked).
    EXPECT_GE(c.lag, kCameraLag - 20ms);
    EXPECT_LE(c.lag, kCameraLag + kLagSlack);
    EXPECT_GE(c.frameInterval, 40ms);
    EXPECT_LE(c.frameInterval, 1000ms);

    // The check's own graphics steps, as it sends them.
    int checked = 0;
    for (const Step& step : checkSteps()) {
        if (step.group != Group::kGraphics || checked++ % 4) continue;
        const PictureResult r = picture(step.bytes);
        EXPECT_EQ(r.outcome, PictureOutcome::kSame) << stepTitle(step) << ": " << r.problem;
        EXPECT_TRUE(r.steady) << stepTitle(step);
        EXPECT_GE(r.photoAfter, c.lag) << "a photo older than the lag";
    }

    // A firmware that gets a circle's radius wrong: the picture differs, in
    // the dots of both circles, and says so with images of it.
    const std::string circle = command(CMD_GC) + command(CMD_GP, 120, 32);
    const Clock::time_point ended = draw(circle + command(CMD_GK, 19), circle + command(CMD_GK, 18));
    PictureResult wrong = camera_->checkPicture(oracle_.framebuffer(), oracle_.cursor(), ended, true);
    ASSERT_EQ(wrong.outcome, PictureOutcome::kDiffers);
    EXPECT_GT(wrong.differingCount, 100u);
    EXPECT_EQ(wrong.differing.size(), PictureResult::kMaxListed);
    EXPECT_THAT(wrong.problem, testing::StartsWith(std::to_string(wrong.differingCount) + " dots differ: "));
    // Exactly the dots where the two circles differ, each told right.
    sim::display::Display panel;
    for (char b : circle + command(CMD_GK, 19)) panel.feed(uint8_t(b), sim::Nanos{0});
    std::size_t differ = 0;
    for (int y = 0; y < kDotsHigh; ++y)
        for (int x = 0; x < kDotsWide; ++x) differ += panel.framebuffer().pixel(x, y) != oracle_.framebuffer().pixel(x, y);
    EXPECT_EQ(wrong.differingCount, differ);
    for (const DotDifference& d : wrong.differing) {
        EXPECT_NE(panel.framebuffer().pixel(d.dot.x, d.dot.y), oracle_.framebuffer().pixel(d.dot.x, d.dot.y)) << dotText(d.dot);
        EXPECT_EQ(d.expectedOn, oracle_.framebuffer().pixel(d.dot.x, d.dot.y)) << dotText(d.dot);
    }
    for (std::string* png : {&wrong.rectifiedPng, &wrong.differencePng}) {
        const cv::Mat image = cv::imdecode(cv::Mat(1, int(png->size()), CV_8U, png->data()), cv::IMREAD_UNCHANGED);
        EXPECT_EQ(image.size(), cv::Size(960, 256));
    }
}

TEST_F(CameraOnKelvoDisplay, TheCursorModesStepsSeeABlinkingCursorBlink) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(calibrated().ok);
    const std::string scene = command(CMD_GC) + command(CMD_TP, 14, 4) + command(CMD_GP, 180, 20);
    struct Case {
        int mode;
        std::optional<bool> blinked;
    };
    for (const Case& c : {Case{3, true}, Case{4, std::nullopt}, Case{1, true}}) {
        const PictureResult r = picture(scene + command(CMD_CURSOR, c.mode), false, true);
        EXPECT_EQ(r.outcome, PictureOutcome::kSame) << "cursor mode " << c.mode << ": " << r.problem;
        EXPECT_EQ(r.blinked, c.blinked) << "cursor mode " << c.mode;
    }
}

TEST_F(CameraOnKelvoDisplay, ThePanelsOwnFaultsAreMappedAndNotBlamedOnPictures) {
    ASSERT_NO_FATAL_FAILURE(start({"--panel-fault", "stuck-row:22", "--panel-fault", "dead:100,40"}));
    const CameraCalibration& c = calibrated();
    ASSERT_TRUE(c.ok) << c.problem;
    EXPECT_EQ(c.dots.describe(), (std::vector<std::string>{"stuck row 22", "dead dot 100,40"}));
    const PictureResult r = picture(command(CMD_GP, 90, 10) + command(CMD_GFR, 110, 50));
    EXPECT_EQ(r.outcome, PictureOutcome::kSame) << r.problem;
    EXPECT_EQ(r.masked, 241u);
}

TEST_F(CameraOnKelvoDisplay, ACameraThatFallsSilentOwesThePictureAndSaysSoOnce) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(calibrated().ok);
    ::kill(tool_->pid(), SIGSTOP);
    const Clock::time_point start = Clock::now();
    const PictureResult r = camera_->checkPicture(oracle_.framebuffer(), oracle_.cursor(), Clock::now(), false);
    EXPECT_EQ(r.outcome, PictureOutcome::kNotSeen);
    EXPECT_THAT(r.problem, testing::StartsWith("no photo showed it"));
    EXPECT_LT(Clock::now() - start, options().window + kLagSlack + 2s);
    std::this_thread::sleep_for(2100ms);
    const auto silence = HasSubstr(" has sent no frame for ");
    EXPECT_THAT(camera_->takeNotices(), testing::Contains(silence));
    EXPECT_THAT(camera_->takeNotices(), testing::Not(testing::Contains(silence)));
    ::kill(tool_->pid(), SIGCONT);
}

}  // namespace
}  // namespace kelvo_check::camera
