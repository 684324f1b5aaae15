// The camera's interface is the same in every build: one built without
// OpenCV says so when a camera is asked for, one with it tries the source.
#include "tools/kelvo-check/camera/camera.h"

#include "tests/line/tcp_peer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kelvo_check::camera {
namespace {

TEST(CameraBuild, ACameraAskedForIsOpenedOrTheMissingPartNamed) {
    const std::string source = "http://127.0.0.1:" + std::to_string(sim::test::freePort()) + "/stream";
    std::string error;
    EXPECT_FALSE(Camera::open(source, {}, -1, error));
    if (cameraBuiltIn()) {
        EXPECT_EQ(error, "the camera " + source + " cannot be reached: Connection refused");
    } else {
        EXPECT_EQ(error, "this kelvo-check was built without its camera (OpenCV was not found): install "
                         "libopencv-dev and build it again");
    }
}

}  // namespace
}  // namespace kelvo_check::camera
