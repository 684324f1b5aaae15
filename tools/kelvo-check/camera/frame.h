// One frame from the camera, as it arrived.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_FRAME_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_FRAME_H

#include <opencv2/core.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace kelvo_check::camera {

using Clock = std::chrono::steady_clock;

struct Frame {
    uint64_t number = 0;  // 1, 2, ... in the order the frames arrived
    Clock::time_point arrived;
    int width = 0;
    int height = 0;
    // Either the JPEG as the camera sent it (a stream of JPEGs is decoded
    // only where a frame is looked at) or the picture decoded already.
    std::shared_ptr<const std::string> jpeg;
    cv::Mat picture;

    // The picture, in grey or in colour (BGR); empty when it cannot be
    // decoded.
    cv::Mat decode(bool grey) const;
    std::size_t bytes() const { return jpeg ? jpeg->size() : picture.total() * picture.elemSize(); }
};

}  // namespace kelvo_check::camera

#endif
