// The camera's calibration from three photos of the panel (all dots off,
// all dots on, the fiducials; see calibration_screens.h): where every dot
// is in the picture, each dot's own unlit level and contrast (a flat field,
// so that vignetting, an uneven light and glare drop out), how the blur
// spreads a dot onto its neighbours, and the panel's own faulty dots.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_CALIBRATION_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_CALIBRATION_H

#include "tools/kelvo-check/camera/dot_map.h"
#include "tools/kelvo-check/camera/grid_mapping.h"

#include <opencv2/core.hpp>

#include <string>

namespace kelvo_check::camera {

// Fewer camera pixels per dot pitch than this cannot tell one dot.
inline constexpr double kMinPixelsPerDot = 4.0;

struct Calibration {
    GridMapping mapping;
    cv::Size photoSize;
    double pixelsPerDot = 0;       // at the panel's centre
    std::size_t fiducialsFound = 0;
    std::size_t fiducialsUsed = 0;  // kept by the robust fit
    double fiducialMismatch = 0;    // pixels (RMS) the fiducials kept stray from the mapping
    // Per dot, as dot_response.h has them.
    cv::Mat kernel;
    cv::Mat unlit;
    cv::Mat contrast;
    cv::Mat shownOff;  // what each dot shows told to be off: 0, or about 1 when stuck
    cv::Mat shownOn;   // told to be on: 1, 0 when dead, below 1 when faint
    cv::Mat judged;    // CV_8U: set where a dot is good and its looks are judged
    DotMap dots;
    // How far the photo of fiducials, where every dot is known, strays from
    // what the calibration predicts for it: its typical (RMS) and its worst
    // dot, in shares of a dot's contrast.
    double typicalMisfit = 0;
    double worstMisfit = 0;
};

// Grey photos (CV_8U) of one size.  False with `problem` saying what was
// seen and what to do: "the panel was not found: 4 of 20 fiducials found
// (...)", "3.1 camera pixels per dot; at least 4 are needed: move the camera
// closer or use a higher resolution", photos too blurred or too noisy to
// tell one dot.
bool calibrate(const cv::Mat& off, const cv::Mat& on, const cv::Mat& fiducials, Calibration& calibration,
               std::string& problem);

}  // namespace kelvo_check::camera

#endif
