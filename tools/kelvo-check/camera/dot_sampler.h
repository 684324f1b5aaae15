// Each dot's level in a photo: the mean grey of a few points around the
// dot's centre, through the grid's mapping.  The points' pixels are
// computed once per mapping; a photo then costs one remap of the panel's
// part of the picture.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_DOT_SAMPLER_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_DOT_SAMPLER_H

#include "tools/kelvo-check/camera/grid_mapping.h"

#include <opencv2/core.hpp>

namespace kelvo_check::camera {

class DotSampler {
public:
    // `pointsPerDot` along each axis, spread over the middle of the dot.
    DotSampler(const GridMapping& mapping, cv::Size photoSize, int pointsPerDot = 3, double spread = 0.6);

    // The part of the photo the samples reach; empty when they leave it.
    const cv::Rect& region() const { return region_; }
    bool inView() const { return !region_.empty(); }

    // Levels (CV_32F, kDotsHigh x kDotsWide, row 0 the top row of dots) of a
    // grey or BGR photo of the size given.
    cv::Mat sample(const cv::Mat& photo) const;

private:
    int points_;
    cv::Rect region_;
    cv::Mat map1_, map2_;  // fixed-point maps into region_
};

// The photo resampled onto the grid, `scale` pixels per dot pitch across
// each dot's whole cell: what the report shows as the rectified photo.
cv::Mat rectify(const cv::Mat& photo, const GridMapping& mapping, int scale);

}  // namespace kelvo_check::camera

#endif
