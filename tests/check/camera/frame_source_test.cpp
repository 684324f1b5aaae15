// The camera's frame source against real streams: MJPEG over HTTP from a
// server in the test (well-behaved, silent, refusing, flooding, sending
// frames too large), and a recorded video through OpenCV's VideoCapture.
#include "tools/kelvo-check/camera/frame_source.h"
#include "tools/kelvo-check/camera/v4l2_controls.h"

#include "tests/check/camera/mjpeg_server.h"
#include "tests/line/tcp_peer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/videoio.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kelvo_check::camera {
namespace {

using std::chrono::milliseconds;
using test::MjpegServer;
using testing::HasSubstr;

// Frames of a grey that grows by 10 each, one every 20 ms, until the client goes.
void steadyStream(MjpegServer::Connection& c, int) {
    if (!c.sendHead()) return;
    for (int i = 0; c.sendPart(test::greyJpeg(i * 10 % 250)) && c.pause(milliseconds(20)); ++i) {
    }
}

FrameSourceOptions quick() {
    FrameSourceOptions o;
    o.openLimit = milliseconds(1500);
    o.silence = milliseconds(300);
    return o;
}

double grey(const Frame& f) { return cv::mean(f.decode(true))[0]; }

TEST(FrameSource, ReadsAnMjpegStreamFrameByFrameInArrivalOrder) {
    std::string request;
    MjpegServer server([&](MjpegServer::Connection& c, int) {
        request = c.request();
        // dXNlcjpwYXNz is user:pass.
        if (c.request().find("Authorization: Basic dXNlcjpwYXNz\r\n") == std::string::npos) {
            c.send("HTTP/1.0 401 Unauthorized\r\n\r\n");
            return;
        }
        steadyStream(c, 0);
    });
    const std::string url = "http://user:pa%73s@127.0.0.1:" + std::to_string(server.port()) + "/stream?x=1";
    std::string error;
    auto source = FrameSource::open(url, quick(), -1, error);
    ASSERT_TRUE(source) << error;
    EXPECT_THAT(request, HasSubstr("GET /stream?x=1 HTTP/1.1\r\n"));
    EXPECT_EQ(source->description(),
              "http://user:***@127.0.0.1:" + std::to_string(server.port()) + "/stream?x=1 (MJPEG over HTTP, 320x240)");

    Frame previous;
    ASSERT_EQ(source->next(Clock::time_point{}, 0, Clock::now() + milliseconds(2000), previous), FrameSource::Wait::kFrame);
    for (int i = 0; i < 5; ++i) {
        Frame f;
        ASSERT_EQ(source->next(Clock::time_point{}, previous.number, Clock::now() + milliseconds(2000), f),
                  FrameSource::Wait::kFrame);
        EXPECT_GT(f.number, previous.number);
        EXPECT_GE(f.arrived, previous.arrived);
        EXPECT_EQ(f.decode(true).size(), cv::Size(320, 240));
        // Newer frames are the server's later ones.
        if (f.number == previous.number + 1 && grey(previous) < 240) {
            EXPECT_NEAR(grey(f), grey(previous) + 10, 2);
        }
        previous = f;
    }
    // A frame that arrives after a moment is waited for, not taken from before it.
    const Clock::time_point now = Clock::now();
    Frame later;
    ASSERT_EQ(source->next(now, 0, now + milliseconds(2000), later), FrameSource::Wait::kFrame);
    EXPECT_GE(later.arrived, now);
    EXPECT_TRUE(source->takeNotices().empty());
}

TEST(FrameSource, ASourceThatCannotBeOpenedIsNamedWithWhy) {
    MjpegServer notFound([](MjpegServer::Connection& c, int) { c.send("HTTP/1.1 404 Not Found\r\n\r\n"); });
    MjpegServer silent([](MjpegServer::Connection& c, int) { c.pause(milliseconds(5000)); });
    MjpegServer headOnly([](MjpegServer::Connection& c, int) {
        c.sendHead();
        c.pause(milliseconds(5000));
    });
    const int closedPort = sim::test::freePort();
    struct Case {
        std::string source;
        std::string error;
    };
    const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
    const Case cases[] = {
        {refused, "the camera " + refused + " cannot be reached: Connection refused"},
        {notFound.url(), "the camera " + notFound.url() + " answered 404 Not Found"},
        {silent.url(), "the camera " + silent.url() + " sent no frame within 1.5 s"},
        {headOnly.url(), "the camera " + headOnly.url() + " sent no frame within 1.5 s"},
        {"/nonexistent/video.avi", "the camera /nonexistent/video.avi cannot be opened (OpenCV's FFmpeg backend could not open it)"},
        {"rtsp://127.0.0.1:" + std::to_string(closedPort) + "/panel",
         "the camera rtsp://127.0.0.1:" + std::to_string(closedPort) + "/panel cannot be opened (OpenCV's FFmpeg backend could not open it)"},
        {"/dev/video77", "the camera /dev/video77 cannot be opened (OpenCV's V4L2 backend could not open it)"},
    };
    for (const Case& c : cases) {
        const Clock::time_point start = Clock::now();
        std::string error;
        EXPECT_FALSE(FrameSource::open(c.source, quick(), -1, error));
        EXPECT_EQ(error, c.error);
        EXPECT_LT(Clock::now() - start, milliseconds(3000)) << c.source;
    }
}

TEST(FrameSource, ASilenceIsSaidOnceAndTheReturnToo) {
    std::atomic<bool> paused{false};
    MjpegServer server([&](MjpegServer::Connection& c, int) {
        c.sendHead();
        for (int i = 0; c.pause(milliseconds(20)); ++i)
            if (!paused && !c.sendPart(test::greyJpeg(100))) return;
    });
    std::string error;
    auto source = FrameSource::open(server.url(), quick(), -1, error);
    ASSERT_TRUE(source) << error;
    paused = true;
    const Clock::time_point until = Clock::now() + milliseconds(3000);
    while (!source->silent() && Clock::now() < until) std::this_thread::sleep_for(milliseconds(20));
    ASSERT_TRUE(source->silent());
    EXPECT_THAT(source->takeNotices(),
                testing::ElementsAre(testing::StartsWith("the camera " + server.url() + " has sent no frame for 0.")));
    EXPECT_TRUE(source->takeNotices().empty());
    paused = false;
    Frame f;
    EXPECT_EQ(source->next(Clock::now(), 0, Clock::now() + milliseconds(2000), f), FrameSource::Wait::kFrame);
    EXPECT_THAT(source->takeNotices(), testing::ElementsAre("the camera " + server.url() + " sends frames again"));
}

// A server that floods, sends frames beyond the size bound and a part
// beyond the byte bound: the source keeps what it may, at most the rate
// bound, says each kind of refusal once, and keeps reading what follows.
TEST(FrameSource, WhatIsTooLargeOrTooFastIsRefusedAndReadingGoesOn) {
    MjpegServer server([](MjpegServer::Connection& c, int) {
        const std::string wide = test::greyJpeg(50, 5000, 16), small = test::greyJpeg(200, 64, 48);
        c.sendHead();
        for (int i = 0; i < 3; ++i) c.sendPart(wide);
        c.send("--frame\r\nContent-Type: image/jpeg\r\n\r\n" + std::string(3 << 20, 'x') + "\r\n");
        c.sendPart("not a picture");
        while (c.sendPart(small)) {
        }
    });
    FrameSourceOptions options = quick();
    options.maxJpegBytes = 1 << 20;
    options.maxRate = 50;
    std::string error;
    auto source = FrameSource::open(server.url(), options, -1, error);
    ASSERT_TRUE(source) << error;
    Frame first, last;
    ASSERT_EQ(source->next(Clock::time_point{}, 0, Clock::now() + milliseconds(2000), first), FrameSource::Wait::kFrame);
    std::this_thread::sleep_for(milliseconds(1000));
    last = *source->newest();
    EXPECT_EQ(first.width, 64);
    // 50 a second, with room for a late scheduler: far below what the server sends.
    EXPECT_LE(last.number - first.number, 75u);
    EXPECT_GE(last.number - first.number, 20u);
    EXPECT_THAT(source->takeNotices(),
                testing::UnorderedElementsAre(
                    "the camera " + server.url() + " sent a frame of 5000x16, larger than 4096x4096; such frames are refused",
                    "the camera " + server.url() + " sent a part larger than 1048576 bytes; such parts are passed over unread",
                    "the camera " + server.url() + " sent a part that is no JPEG picture; such parts are passed over"));
}

TEST(FrameSource, ALostConnectionIsMadeAgainAndStopEndsWithinASecond) {
    MjpegServer server([](MjpegServer::Connection& c, int number) {
        c.sendHead();
        // The first connection ends after three frames; the second stalls
        // in the middle of a part.
        for (int i = 0; i < 3; ++i) c.sendPart(test::greyJpeg(number == 0 ? 10 : 240)) && c.pause(milliseconds(20));
        if (number > 0) {
            c.send("--frame\r\nContent-Length: 5000\r\n\r\nabc");
            c.pause(milliseconds(10000));
        }
    });
    std::string error;
    auto source = FrameSource::open(server.url(), quick(), -1, error);
    ASSERT_TRUE(source) << error;
    Frame f;
    const Clock::time_point until = Clock::now() + milliseconds(3000);
    while (source->next(Clock::time_point{}, f.number, until, f) == FrameSource::Wait::kFrame && grey(f) < 200) {
    }
    EXPECT_GT(grey(f), 200) << "no frame from the second connection";
    EXPECT_THAT(source->takeNotices(),
                testing::Contains("the camera " + server.url() + " closed the connection; connecting again"));
    const Clock::time_point start = Clock::now();
    source.reset();
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
}

TEST(FrameSource, AVideoThatOpenCvOpensIsReadDecodedAndOpenedAgainAtItsEnd) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("camera-video-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "panel.avi").string();
    {
        cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30, cv::Size(160, 120));
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < 10; ++i) writer.write(cv::Mat(120, 160, CV_8UC3, cv::Scalar(i * 20, i * 20, i * 20)));
    }
    std::string error;
    auto source = FrameSource::open(path, quick(), -1, error);
    ASSERT_TRUE(source) << error;
    Frame f;
    const Clock::time_point until = Clock::now() + milliseconds(3000);
    while (source->next(Clock::time_point{}, f.number, until, f) == FrameSource::Wait::kFrame && f.number <= 12) {
    }
    EXPECT_GT(f.number, 12u) << "the video was not read again after its end";
    EXPECT_EQ(f.decode(false).size(), cv::Size(160, 120));
    EXPECT_EQ(source->description(), path + " (through FFmpeg, 160x120)");
    EXPECT_THAT(source->takeNotices(), testing::Contains(HasSubstr("stopped delivering frames; opening it again")));
    source.reset();
    std::filesystem::remove_all(dir);
}

TEST(V4l2Controls, OnlyAVideoDeviceIsOpenedToFixThem) {
    const std::string file = std::filesystem::temp_directory_path() / ("not-a-camera-" + std::to_string(getpid()));
    std::ofstream(file) << "x";
    for (const std::string& path : {std::string("/dev/null"), file, std::string("/nonexistent")})
        EXPECT_THAT(fixV4l2Controls(path), testing::ElementsAre("controls: " + path + " is no V4L2 device; nothing fixed"));
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace kelvo_check::camera
