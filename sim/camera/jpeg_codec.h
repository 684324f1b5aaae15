// JPEG for the camera's photos, by libjpeg-turbo directly: OpenCV's own
// codecs module would bring over a hundred libraries into every program
// that links the camera, used or not.  Internal to sim/camera.
#ifndef ZADEVAZAD_SIM_CAMERA_JPEG_CODEC_H
#define ZADEVAZAD_SIM_CAMERA_JPEG_CODEC_H

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace sim::camera {

// An 8-bit BGR image as baseline JPEG, chroma subsampled 2x2 as cameras
// send it, at `quality` (1-100).
std::vector<uint8_t> encodeJpeg(const cv::Mat& bgr, int quality);
// Back to 8-bit BGR; empty when the bytes are no JPEG it can read.
cv::Mat decodeJpeg(const std::vector<uint8_t>& jpeg);

}  // namespace sim::camera

#endif
