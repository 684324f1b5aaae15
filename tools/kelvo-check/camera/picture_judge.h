// One photo against the picture the panel should show, dot by dot.
//
// The photo's darkness at each dot is compared with what the calibration
// predicts for the expected picture, the blur's share of the neighbours
// included.  Where they disagree, the dots that explain it are found one
// at a time (the dot whose change, spread by the blur, best matches what
// is left over), so one wrong dot is named as one dot, however much its
// neighbours' levels moved with it.  The panel's own faulty dots are not
// judged (calibration says them once); what they show is predicted as
// they show it.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_PICTURE_JUDGE_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_PICTURE_JUDGE_H

#include "tools/kelvo-check/camera/calibration.h"
#include "tools/kelvo-check/camera/dot_sampler.h"

#include "sim/display/cursor_view.h"
#include "sim/display/framebuffer.h"

#include <opencv2/core.hpp>

#include <vector>

namespace kelvo_check::camera {

struct PhotoVerdict {
    std::vector<DotDifference> differing;  // every one, bottom row first
    // The cursor (a blinking one's cells may show either way) was seen
    // shown; meaningless without a cursor.
    bool cursorShown = false;
    // What is left unexplained: the largest misfit of a judged dot, in
    // shares of a dot's contrast.
    double worstMisfit = 0;
};

class PictureJudge {
public:
    explicit PictureJudge(const Calibration& calibration);

    // `photo`: grey or BGR, of the calibration's size.  `expected`: the
    // picture memory; `cursor`: as the display draws it over that.
    PhotoVerdict judge(const cv::Mat& photo, const sim::display::Framebuffer& expected,
                       const sim::display::CursorView& cursor) const;

    // The same on levels sampled already (DotSampler), for callers that keep them.
    PhotoVerdict judgeLevels(const cv::Mat& levels, const sim::display::Framebuffer& expected,
                             const sim::display::CursorView& cursor) const;

    const DotSampler& sampler() const { return sampler_; }
    const Calibration& calibration() const { return cal_; }

private:
    PhotoVerdict explain(const cv::Mat& darkness, const cv::Mat& screen) const;

    const Calibration& cal_;
    DotSampler sampler_;
    cv::Mat flippedKernel_;
    double kernelSquares_ = 0;
};

}  // namespace kelvo_check::camera

#endif
