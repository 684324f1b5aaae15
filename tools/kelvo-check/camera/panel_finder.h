// Finding the panel in the calibration's photos, before anything is known
// of where it is: the region where the photo with all dots on differs from
// the one with all dots off gives the panel's outline and a first mapping;
// the fiducials (the photo of fiducials against the one with all dots off)
// then give a robust one, and the side the panel's top is on.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_PANEL_FINDER_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_PANEL_FINDER_H

#include "tools/kelvo-check/camera/grid_mapping.h"

#include <opencv2/core.hpp>

#include <array>
#include <string>
#include <vector>

namespace kelvo_check::camera {

struct PanelOutline {
    bool found = false;
    std::string problem;  // why not: what was seen
    // The dot grid's corners in the picture: top left, top right, bottom
    // right, bottom left, as far as the outline tells them (the top may
    // be either long side until the fiducials say).
    std::array<cv::Point2d, 4> corners;
    double pixelsPerDot = 0;     // from the outline's area
    bool touchesEdge = false;    // the region reaches the picture's edge
};

// `off` and `on`: grey photos (CV_8U) of all dots off and all on.
PanelOutline findPanelOutline(const cv::Mat& off, const cv::Mat& on);

struct FiducialFit {
    std::size_t found = 0;     // fiducials seen where the outline puts one
    std::size_t inliers = 0;   // of them, the ones the robust fit keeps
    double mismatch = 0;       // pixels (RMS) those stray from the mapping
    GridMapping mapping;
    bool ok = false;
};

// The fiducials in `fiducials` (grey, CV_8U) against `off` and `on`, looked
// for where the outline puts them in either orientation.
FiducialFit fitFiducials(const cv::Mat& off, const cv::Mat& on, const cv::Mat& fiducials, const PanelOutline& outline);

// The fiducials kept by the fit, at the least.
inline constexpr std::size_t kMinFiducials = 10;

}  // namespace kelvo_check::camera

#endif
