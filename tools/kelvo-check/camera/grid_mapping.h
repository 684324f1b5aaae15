// Where each dot of the panel is in the camera's picture: the dot grid's
// plane seen in perspective (a homography) through a lens that bends
// straight lines (one radial distortion term about the picture's centre).
//
// The grid's plane is measured in dot pitches: u from the grid's left edge
// (0) to its right edge (240), v from its top edge (0) to its bottom edge
// (64); the dot at the display's (x, y) has its centre at (x + 0.5,
// 63.5 - y).  Picture pixels are OpenCV's: pixel (c, r) has its centre at
// (c, r).
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_GRID_MAPPING_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_GRID_MAPPING_H

#include "tools/kelvo-check/camera/dot_grid.h"

#include <opencv2/core.hpp>

#include <vector>

namespace kelvo_check::camera {

// The lens's radial distortion: a point at distance r from the picture's
// centre is seen at r (1 + k (r / s)^2), s half the picture's width.
struct LensBend {
    double k = 0;
    cv::Point2d centre;
    double scale = 1;

    static LensBend none(cv::Size picture, double k = 0) {
        return {k, {(picture.width - 1) / 2.0, (picture.height - 1) / 2.0}, picture.width / 2.0};
    }
    cv::Point2d bend(cv::Point2d straight) const;
    cv::Point2d straighten(cv::Point2d seen) const;
};

class GridMapping {
public:
    GridMapping() = default;
    GridMapping(const cv::Matx33d& homography, const LensBend& lens) : h_(homography), lens_(lens) {}

    cv::Point2d pixelOf(cv::Point2d grid) const;
    cv::Point2d dotCentre(Dot d) const { return pixelOf({d.x + 0.5, kDotsHigh - 0.5 - d.y}); }
    // The picture's pixels per dot pitch around `grid`: the square root of
    // the area one dot's cell covers.
    double pixelsPerDot(cv::Point2d grid) const;
    const cv::Matx33d& homography() const { return h_; }
    const LensBend& lens() const { return lens_; }

private:
    cv::Matx33d h_ = cv::Matx33d::eye();
    LensBend lens_;
};

// The mapping that takes `grid` points onto `pixels` robustly: least median
// of squares (up to half the pairs may be wrong, such as a fiducial that a
// faulty row cuts), then least squares on the pairs within `inlierPixels`,
// with the lens's bend fitted too.  `inliers` marks the pairs kept.  False
// when fewer than 4 pairs, or no fit.
bool fitMapping(const std::vector<cv::Point2d>& grid, const std::vector<cv::Point2d>& pixels, cv::Size picture,
                double inlierPixels, GridMapping& mapping, std::vector<bool>& inliers);

}  // namespace kelvo_check::camera

#endif
