// kelvo-display's camera options refused before anything starts (status 2,
// a message naming what is wrong, no line listening), in a build with the
// camera and in one without, which says what to install.
#include "tests/view/view_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// One command line's extra arguments, and a piece of the message they must bring; the rest of the
// output is left open.
struct Refused {
    std::vector<std::string> args;
    const char* said;
};

// Runs the display to its end and checks three things: status 2, the expected words, and no sign
// of a line listening. A display that accepted the options would keep running and be caught by the
// 5s limit.
void expectRefused(const Refused& c) {
    // Port 0 lets the system choose a free port, so a case cannot fail because some port is taken.
    std::vector<std::string> argv{KELVO_DISPLAY_PATH, "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto run = view_test::runToEnd(argv, 5s);
    const std::string shown = c.args.empty() ? "" : c.args.back();
    // The ASSERT leaves this function alone, so the loop over the cases carries on with the next
    // one.
    ASSERT_FALSE(run.timedOut) << shown;
    EXPECT_EQ(run.status, 2) << shown << ": " << run.output;
    EXPECT_NE(run.output.find(c.said), std::string::npos) << shown << ": " << run.output;
    EXPECT_EQ(run.output.find("listening on"), std::string::npos) << shown << ": started anyway";
}

TEST(CameraOptions, AreRefusedBeforeAnythingStarts) {
    // These rows run in both builds, so a malformed option has to be refused for its own mistake
    // before a build without the camera mentions what it lacks. In the last row 65536 is one above
    // the highest port.
    const Refused cases[] = {
        {{"--panel-fault", "dead:1,2"}, "only apply together with --camera"},
        {{"--camera-size", "640x480"}, "only apply together with --camera"},
        {{"--camera", "127.0.0.1:0", "--panel-fault", "dead:240,0"}, "--panel-fault: \"dead:240,0\": x must be from 0 to 239"},
        {{"--camera", "127.0.0.1:0", "--panel-fault", "stuck-row:"}, "stuck-row needs Y"},
        {{"--camera", "127.0.0.1:0", "--panel-fault", "hot:1,1"}, "is no panel fault"},
        {{"--camera", "127.0.0.1:0", "--panel-fault"}, "--panel-fault: needs dead:X,Y"},
        {{"--camera", "127.0.0.1:0", "--camera-pose", "scale=100"}, "--camera-pose: scale must be a number from 0.5 to 40"},
        {{"--camera", "127.0.0.1:0", "--camera-optics", "blur"}, "--camera-optics: \"blur\" is no optics setting"},
        {{"--camera", "127.0.0.1:0", "--camera-panel", "rotate=1"}, "\"rotate=1\" is no panel setting"},
        {{"--camera", "127.0.0.1:0", "--camera-size", "10x10"}, "--camera-size needs WIDTHxHEIGHT"},
        {{"--camera", "127.0.0.1:0", "--camera-rate", "0"}, "--camera-rate needs a whole number"},
        {{"--camera", "127.0.0.1:0", "--camera-lag", "5000"}, "--camera-lag needs a whole number of milliseconds"},
        {{"--camera", "65536"}, "--camera: expected [HOST:]PORT"},
    };
    for (const auto& c : cases) expectRefused(c);
}

TEST(CameraOptions, ABuildWithoutTheCameraSaysWhatToInstall) {
#ifdef ZAD_CAMERA_BUILT
    GTEST_SKIP() << "this build has the camera";
#else
    // Both options are well formed, which leaves the missing camera as the reason to refuse.
    expectRefused({{"--camera", "127.0.0.1:0", "--panel-fault", "dead:1,1"}, "apt-get install libopencv-dev"});
#endif
}

}  // namespace
