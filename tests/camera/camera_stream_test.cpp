// kelvo-display --camera as a camera client meets it: OpenCV's VideoCapture
// (its FFmpeg backend) reads the MJPEG stream and sees the screen that is
// drawn, with the panel's fault where the renderer's ground truth puts it;
// the stream takes only reads, holds at most its streams, lets a client
// that stopped reading go without growing, and ends at once on SIGTERM.
#include "sim/camera/photo_renderer.h"
#include "tests/tools/kelvo_process.h"
#include "tests/view/view_test_support.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <cstdlib>
#include <list>
#include <thread>

namespace {

using namespace std::chrono_literals;
using kelvo_test::KelvoProcess;
using view_test::RawConnection;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = 10s;  // hang guard only

const std::string kClear = "\x1b!C0;\x1bGC";
// From dot 0,0 to dot 239,63, which is the whole panel of 240 by 64.
const std::string kFill = "\x1bGP0,0;\x1bGfR239,63;";

// Runs one display for each test. A test calls start() first, since host() and streamUrl() are
// built from the port it finds. The ASSERTs in start() return from start() alone, which is why the
// tests wrap the call in ASSERT_NO_FATAL_FAILURE.
class CameraStream : public ::testing::Test {
protected:
    // kelvo-display on a TCP line with its camera, both on free ports.
    void start(const std::vector<std::string>& cameraArgs) {
        std::vector<std::string> args{"--listen", "127.0.0.1:0", "--camera", "127.0.0.1:0"};
        args.insert(args.end(), cameraArgs.begin(), cameraArgs.end());
        tool_ = std::make_unique<KelvoProcess>(args, KelvoProcess::Output::Pipes);
        // Both ports were asked for as 0, so the real numbers are known only from what the display
        // prints.
        linePort_ = tool_->listeningPort();
        ASSERT_GT(linePort_, 0) << tool_->output();
        const std::string marker = "the camera's stream at http://127.0.0.1:";
        ASSERT_TRUE(tool_->waitFor(marker, 5s)) << tool_->output();
        // Skips to just behind the last marker, where atoi reads digits up to the slash:
        // "40123/stream.mjpg" gives 40123. If no digit has arrived it gives 0, which the next line
        // refuses.
        port_ = std::atoi(tool_->output().c_str() + tool_->output().rfind(marker) + marker.size());
        ASSERT_GT(port_, 0) << tool_->output();
        ASSERT_TRUE(tool_->waitFor("/stream.mjpg", 1s)) << tool_->output();
    }

    std::string streamUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/stream.mjpg"; }
    // Carries its own line end, so a request needs one more \r\n to close its head. The port
    // belongs in it because the camera answers a Host that is not its own with 421.
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }

    // A stream request on a connection of its own, and the answer's status.
    int openStream(RawConnection& connection, std::chrono::milliseconds limit = kLimit) {
        // The connection stays open after the status is read, so the stream keeps its place for as
        // long as the caller keeps the connection.
        connection.send("GET /stream.mjpg HTTP/1.1\r\n" + host() + "\r\n");
        return connection.answerStatus(limit);
    }

    std::unique_ptr<KelvoProcess> tool_;
    int linePort_ = 0;
    // The camera's port; linePort_ is the one that takes the drawing commands.
    int port_ = 0;
};

// The mean brightness over the glass, where the renderer's geometry puts it.
double glassMean(const cv::Mat& frame, const sim::camera::PhotoGeometry& geometry) {
    // The mean counts pixels where the mask is not zero, so the surroundings of the glass do not
    // weigh in. The corners are rounded because the polygon is given in whole pixels.
    cv::Mat mask = cv::Mat::zeros(frame.size(), CV_8U);
    std::vector<cv::Point> corners;
    for (const auto& c : geometry.glassCorners()) corners.emplace_back(int(std::lround(c.x)), int(std::lround(c.y)));
    cv::fillConvexPoly(mask, corners, 255);
    const cv::Scalar m = cv::mean(frame, mask);
    // The mean of the three colour channels. The fourth element of the Scalar is left out, as a
    // colour frame has no such channel.
    return (m[0] + m[1] + m[2]) / 3;
}

// Averages 3 by 3 pixels so that noise in a single pixel does not decide: a centre at 100.4 covers
// 99 to 101. The point must lie at least one pixel inside the frame, or OpenCV throws on the
// rectangle.
double brightnessAt(const cv::Mat& frame, cv::Point2d at) {
    const cv::Scalar m = cv::mean(frame(cv::Rect(int(std::lround(at.x)) - 1, int(std::lround(at.y)) - 1, 3, 3)));
    return (m[0] + m[1] + m[2]) / 3;
}

// Reads frames until one satisfies `want`; that frame, or an empty one
// after the limit.  Every frame must have the size asked for.
cv::Mat readUntil(cv::VideoCapture& capture, cv::Size size, const std::function<bool(const cv::Mat&)>& want) {
    // The limit is looked at between frames, so a read that blocks can run past it.
    const auto end = Clock::now() + kLimit;
    cv::Mat frame;
    // Frames are taken in order from where the last call stopped, and this loop skips none. Calls
    // one after another therefore test a sequence in time, which the blinking test relies on.
    while (Clock::now() < end && capture.read(frame)) {
        EXPECT_EQ(frame.size(), size);
        // A frame of another size is reported but not handed to the condition, whose pixel
        // positions would not fit it.
        if (frame.size() == size && want(frame)) return frame;
    }
    return {};
}

TEST_F(CameraStream, VideoCaptureSeesTheScreenAndThePanelsFault) {
    const std::string pose = "scale=4.5";
    ASSERT_NO_FATAL_FAILURE(start({"--camera-size", "1280x720", "--camera-pose", pose, "--panel-fault", "stuck:100,30"}));
    // The test works out the geometry itself, from the same size and pose the display was given.
    // Should the two differ, the dots would be looked for in the wrong pixels.
    sim::camera::PhotoSettings settings;
    settings.width = 1280;
    settings.height = 720;
    ASSERT_TRUE(sim::camera::applyPhotoSettings(settings, sim::camera::SettingGroup::Pose, pose, nullptr));
    const sim::camera::PhotoGeometry geometry(settings);

    kelvo_test::Client line(linePort_);
    ASSERT_TRUE(line.connected());
    ASSERT_TRUE(line.send(kClear));
    cv::VideoCapture capture(streamUrl(), cv::CAP_FFMPEG);
    ASSERT_TRUE(capture.isOpened()) << streamUrl();
    const cv::Size size(1280, 720);

    // Cleared: bright glass, and the stuck dot dark against its neighbours.
    const cv::Mat cleared = readUntil(capture, size, [&](const cv::Mat& f) { return glassMean(f, geometry) > 120; });
    ASSERT_FALSE(cleared.empty()) << "no frame showed a cleared screen";
    // Later limits are measured from this frame rather than fixed, so they follow the brightness
    // the camera really gives.
    const double bright = glassMean(cleared, geometry);
    double around = 0;
    // The four dots three steps to each side, far enough not to be touched by the dark dot's blur,
    // each adding a quarter. With neighbours at 180 the stuck dot must be below 140.
    for (const auto& d : {cv::Point(3, 0), cv::Point(-3, 0), cv::Point(0, 3), cv::Point(0, -3)})
        around += brightnessAt(cleared, geometry.dotCentre(100 + d.x, 30 + d.y)) / 4;
    EXPECT_LT(brightnessAt(cleared, geometry.dotCentre(100, 30)), around - 40) << "the stuck dot is not dark";

    ASSERT_TRUE(line.send(kFill));
    EXPECT_FALSE(readUntil(capture, size, [&](const cv::Mat& f) { return glassMean(f, geometry) < bright - 60; }).empty())
        << "no frame showed the screen filled";
    ASSERT_TRUE(line.send(kClear));
    // Within 5 of the first cleared frame, so a screen that is only partly cleared does not pass.
    EXPECT_FALSE(readUntil(capture, size, [&](const cv::Mat& f) { return glassMean(f, geometry) > bright - 5; }).empty())
        << "no frame showed the screen cleared again";
}

// The camera's lag is a floor: a drawing can show later (the stream and the
// reader buffer too), never sooner.
TEST_F(CameraStream, ADrawingShowsOnlyTheCamerasLagLater) {
    // A lag of 800ms is long enough to stand out from the time that drawing, encoding and reading
    // take.
    ASSERT_NO_FATAL_FAILURE(start({"--camera-size", "640x480", "--camera-pose", "scale=2.4,rotate=0", "--camera-lag", "800"}));
    sim::camera::PhotoSettings settings;
    settings.width = 640;
    settings.height = 480;
    ASSERT_TRUE(sim::camera::applyPhotoSettings(settings, sim::camera::SettingGroup::Pose, "scale=2.4,rotate=0", nullptr));
    const sim::camera::PhotoGeometry geometry(settings);
    kelvo_test::Client line(linePort_);
    ASSERT_TRUE(line.connected());
    ASSERT_TRUE(line.send(kClear));
    cv::VideoCapture capture(streamUrl(), cv::CAP_FFMPEG);
    ASSERT_TRUE(capture.isOpened());
    const cv::Mat cleared = readUntil(capture, {640, 480}, [&](const cv::Mat& f) { return glassMean(f, geometry) > 120; });
    // The cleared screen must have been seen before the fill is sent; otherwise a dark frame from
    // the beginning could pass for the drawing.
    ASSERT_FALSE(cleared.empty());
    const double bright = glassMean(cleared, geometry);
    ASSERT_TRUE(line.send(kFill));
    // Taken after the send returns, when the display may already have the drawing. The measured
    // time can thus be a little shorter than the real one, and the check below asks for 700ms
    // instead of the full 800.
    const auto sent = Clock::now();
    ASSERT_FALSE(readUntil(capture, {640, 480}, [&](const cv::Mat& f) { return glassMean(f, geometry) < bright - 60; })
                     .empty());
    EXPECT_GE(Clock::now() - sent, 700ms) << "the drawing showed before the camera's lag";
}

TEST_F(CameraStream, ABlinkingCursorIsLitInSomePhotosAndNotInOthers) {
    ASSERT_NO_FATAL_FAILURE(start({"--camera-size", "640x480", "--camera-pose", "scale=2.4,rotate=0", "--camera-lag", "0"}));
    sim::camera::PhotoSettings settings;
    settings.width = 640;
    settings.height = 480;
    ASSERT_TRUE(sim::camera::applyPhotoSettings(settings, sim::camera::SettingGroup::Pose, "scale=2.4,rotate=0", nullptr));
    const sim::camera::PhotoGeometry geometry(settings);
    kelvo_test::Client line(linePort_);
    ASSERT_TRUE(line.connected());
    cv::VideoCapture capture(streamUrl(), cv::CAP_FFMPEG);
    ASSERT_TRUE(capture.isOpened());
    // An underline from (100, 30): its dots against the row below.
    const auto lit = [&](const cv::Mat& f) {
        // Compares two dots of the same frame, 104,30 on the cursor and 104,27 beside it, so the
        // brightness of the whole photo cancels out.
        return brightnessAt(f, geometry.dotCentre(104, 30)) < brightnessAt(f, geometry.dotCentre(104, 27)) - 30;
    };
    // Counts frames that match, not necessarily in a row; the && leaves the count alone for a
    // frame that does not match.
    const auto sees = [&](bool want, std::size_t times) {
        std::size_t seen = 0;
        return !readUntil(capture, {640, 480}, [&](const cv::Mat& f) { return lit(f) == want && ++seen == times; })
                    .empty();
    };
    ASSERT_TRUE(line.send("\x1bGC\x1bGP100,30;\x1b!C5;"));  // blinking
    // The && runs the three searches in order, each going on where the one before stopped, so the
    // cursor has to be seen lit, then unlit, then lit again.
    EXPECT_TRUE(sees(true, 1) && sees(false, 1) && sees(true, 1)) << "the cursor did not blink";
    ASSERT_TRUE(line.send("\x1b!C6;"));  // steady
    // Waits for a lit frame first, so that the count below starts on a cursor that shows.
    EXPECT_TRUE(sees(true, 1));
    int unlit = 0;
    cv::Mat frame;
    for (int i = 0; i < 20 && capture.read(frame); ++i) unlit += !lit(frame);
    EXPECT_EQ(unlit, 0) << "a steady cursor went dark";
}

TEST_F(CameraStream, ServesReadsOfItsOwnPathsToItsOwnHostOnly) {
    ASSERT_NO_FATAL_FAILURE(start({"--camera-size", "640x480", "--camera-pose", "scale=2.4,rotate=0"}));
    struct Case {
        const char* name;
        std::string head;
        int status;
    };
    const std::string port = std::to_string(port_);
    const Case cases[] = {
        {"the stream's head", "HEAD /stream.mjpg HTTP/1.1\r\n" + host() + "\r\n", 200},
        {"the page", "GET / HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n", 200},
        {"a path it does not serve", "GET /video HTTP/1.1\r\n" + host() + "\r\n", 404},
        {"a method that writes", "POST /stream.mjpg HTTP/1.1\r\n" + host() + "Content-Length: 0\r\n\r\n", 405},
        {"a body", "GET /frame.jpg HTTP/1.1\r\n" + host() + "Content-Length: 100000\r\n\r\n", 413},
        {"a foreign Host", "GET /stream.mjpg HTTP/1.1\r\nHost: 192.0.2.1:" + port + "\r\n\r\n", 421},
        {"a rebinding name", "GET /frame.jpg HTTP/1.1\r\nHost: camera.example:" + port + "\r\n\r\n", 421},
        {"a huge head", "GET /stream.mjpg HTTP/1.1\r\n" + host() + "X-Big: " + std::string(64 * 1024, 'x'), 431},
    };
    for (const auto& c : cases) {
        // A new connection for each row, since a refused request may leave the old one unusable.
        RawConnection client(port_);
        ASSERT_TRUE(client.connected()) << c.name;
        client.send(c.head);
        EXPECT_EQ(client.answerStatus(kLimit), c.status) << c.name;
    }

    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(5, 0);
    const auto single = client.Get("/frame.jpg");
    ASSERT_TRUE(single) << "no answer to /frame.jpg";
    EXPECT_EQ(single->status, 200);
    EXPECT_EQ(single->get_header_value("Content-Type"), "image/jpeg");
    const std::vector<uint8_t> bytes(single->body.begin(), single->body.end());
    // imdecode gives an empty image for bytes it cannot decode, so comparing the size also checks
    // that the body is a real picture.
    EXPECT_EQ(cv::imdecode(bytes, cv::IMREAD_COLOR).size(), cv::Size(640, 480));
}

// Large noisy photos at a high rate: a camera that kept photos for a client
// that does not read would grow by tens of megabytes a second here.
TEST_F(CameraStream, ClientsBeyondItsStreamsAreTurnedAwayAndOnesThatStopReadingAreLetGo) {
    ASSERT_NO_FATAL_FAILURE(
        start({"--camera-size", "1920x1080", "--camera-rate", "30", "--camera-optics", "noise=20,jpeg=92"}));
    // In KiB like the readings it is compared with, so 20 MiB.
    constexpr long kGrowthLimitKiB = 20 * 1024;
    std::atomic<int> frames{0};
    std::atomic<bool> done{false};
    // The thread uses frames and done by reference and has to be joined before they go. Up to the
    // join the checks are EXPECT, because an ASSERT would return and destroy a running
    // std::thread, which ends the process.
    std::thread reader([&] {
        cv::VideoCapture capture(streamUrl(), cv::CAP_FFMPEG);
        cv::Mat frame;
        while (!done && capture.read(frame)) ++frames;
    });
    const auto waitForFrames = [&](int count) {
        const auto end = Clock::now() + kLimit;
        while (frames < count && Clock::now() < end) std::this_thread::sleep_for(20ms);
        return frames >= count;
    };
    EXPECT_TRUE(waitForFrames(5)) << "the reader got no frames";
    // Read once the reader is getting frames, so the cost of starting up and of one normal stream
    // is already in it. A peak does not fall, so a short rise later on cannot be missed.
    const long before = tool_->peakResidentKiB();

    // Three streams that never read, beside the reader: the cap is reached.
    std::list<RawConnection> stalled;
    for (int i = 0; i < 3; ++i) {
        // The list builds each connection in place and does not move it afterwards, so the
        // reference stays valid while more are added. All three stay open until the test ends.
        auto& c = stalled.emplace_back(port_, 4096);
        // The reader is stream 1, so i = 0 is stream 2, and the last one here is the fourth.
        EXPECT_EQ(openStream(c), 200) << "stream " << i + 2;
    }
    {
        // A block of its own, so this connection is gone before the search for a free place
        // begins.
        RawConnection extra(port_);
        const auto asked = Clock::now();
        EXPECT_EQ(openStream(extra), 503);
        EXPECT_LT(Clock::now() - asked, 1s) << "turned away, but not at once";
    }
    // Each stalled stream is let go once its writes make no progress.
    int status = 503;
    // A new try about every 250ms, each on its own connection, while the answer is 503. Any other
    // status ends the loop, and the check below tells a freed place from a failure.
    for (const auto end = Clock::now() + kLimit; status == 503 && Clock::now() < end;) {
        std::this_thread::sleep_for(250ms);
        RawConnection again(port_);
        status = openStream(again);
    }
    EXPECT_EQ(status, 200) << "the streams that stopped reading kept their places";
    // Five frames beyond those already counted prove that the reader is still being served now,
    // not merely that it was before.
    const int seen = frames;
    EXPECT_TRUE(waitForFrames(seen + 5)) << "the reader stopped getting frames";
    // The reader looks at this between frames, so the join waits for at most the read in progress.
    done = true;
    reader.join();

    const long after = tool_->peakResidentKiB();
#ifndef KELVO_DISPLAY_SANITIZED
    // A first reading of 0 would turn the difference into the whole size of the process.
    EXPECT_GT(before, 0);
    EXPECT_LT(after - before, kGrowthLimitKiB) << "from " << before << " KiB";
#else
    (void)before;
    (void)after;
    (void)kGrowthLimitKiB;
#endif
}

TEST_F(CameraStream, AClosedStreamGivesItsPlaceToTheNextWithinASecond) {
    ASSERT_NO_FATAL_FAILURE(start({"--camera-size", "640x480", "--camera-pose", "scale=2.4,rotate=0"}));
    std::list<RawConnection> streams;
    // Four streams take up every place, so the next one can only get in through the one that
    // closes.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(openStream(streams.emplace_back(port_)), 200) << "stream " << i + 1;
    streams.pop_front();
    const auto closed = Clock::now();
    int status = 503;
    // Tries for up to 3s, longer than the 1500ms allowed below, so a place freed late is reported
    // as late and not as never freed.
    while (status == 503 && Clock::now() - closed < 3s) {
        RawConnection next(port_);
        status = openStream(next);
        if (status == 503) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(status, 200);
    // The half second above the one second promised covers the 50ms steps between tries and the
    // request itself.
    EXPECT_LT(Clock::now() - closed, 1500ms) << "the closed stream's place was free only later";
}

TEST_F(CameraStream, EndsOnSigtermWithinASecondWhileItsStreamsRun) {
    ASSERT_NO_FATAL_FAILURE(start({"--camera-size", "1280x720", "--camera-rate", "30"}));
    RawConnection reading(port_);
    ASSERT_EQ(openStream(reading), 200);
    // A second stream whose photos are never read, so the display may be stuck writing to it when
    // the signal comes.
    RawConnection stalled(port_, 4096);
    ASSERT_EQ(openStream(stalled), 200);
    view_test::SlowClient slow(port_, "GET /stream.mjpg HTTP/1.1\r\n" + host() + "\r\n", 300ms);
    // Lets the streams run for a while, so that the signal meets them in the middle of sending.
    std::this_thread::sleep_for(1s);
    const int status = tool_->stop(SIGTERM, 1s);
    // Here -1 stands for a process that outlived the second given to stop(); anything else is a
    // wait status for the macros below.
    ASSERT_NE(status, -1) << "kelvo-display did not end within a second of SIGTERM";
    // The display must end by its own exit with 128 + 15 = 143. A process that the signal killed
    // would fail WIFEXITED, even though a shell shows 143 for both.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << tool_->output();
}

}  // namespace
