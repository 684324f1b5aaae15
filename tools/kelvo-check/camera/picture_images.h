// The pictures a report shows of one photo: the photo rectified onto the
// dot grid, and the difference against the expected picture.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_PICTURE_IMAGES_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_PICTURE_IMAGES_H

#include "tools/kelvo-check/camera/dot_map.h"
#include "tools/kelvo-check/camera/grid_mapping.h"

#include "sim/display/framebuffer.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace kelvo_check::camera {

inline constexpr int kImagePixelsPerDot = 4;

// Grey, kImagePixelsPerDot pixels a dot, as PNG.
std::string rectifiedPng(const cv::Mat& photo, const GridMapping& mapping);

// The expected picture in greys (set dots dark), the dots that differ red
// where they should be on and blue where they should be off, the panel's
// own faulty dots yellow; as PNG.
std::string differencePng(const sim::display::Framebuffer& expected, const std::vector<DotDifference>& differing,
                          const DotMap& panel);

}  // namespace kelvo_check::camera

#endif
