/*
 * Finds which dots of a photo contradict the expected picture, by fitting a picture to the
 * measured levels. The levels are first corrected for the frame's brightness and turned into
 * darkness in shares of each dot's contrast. The fit then starts from the expected picture and
 * flips one dot at a time while that lessens the squared misfit; the dots left flipped are the
 * verdict. With a blinking cursor the fit runs twice, and the better result is returned.
 */
#include "tools/kelvo-check/camera/picture_judge.h"

#include "tools/kelvo-check/camera/dot_response.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvo_check::camera {
namespace {

// Twice the radius: the kernel carries a change one radius out, and the match of a dot there looks
// one radius further.
constexpr int kReach = 2 * kKernelRadius;  // a dot's change moves the fit this far
// Every this many dots is asked for the photo's brightness.
constexpr int kBrightnessStride = 7;

// A camera's brightness wanders from frame to frame (mains lamps, an
// automatic exposure): the photo's levels against what the calibration
// predicts for the expected picture, as one factor, taken as the median so
// that the dots that differ do not move it.
float brightness(const Calibration& cal, const cv::Mat& levels, const cv::Mat& screen) {
    // A screen value of 0 picks shownOff and 1 picks shownOn, so a dot whose two values are equal
    // is predicted alike either way.
    const cv::Mat predicted =
        cal.unlit - cal.contrast.mul(spread(cal.shownOff + screen.mul(cal.shownOn - cal.shownOff), cal.kernel));
    std::vector<float> ratios;
    ratios.reserve(kDots / kBrightnessStride + 1);
    for (int i = 0; i < kDots; i += kBrightnessStride) {
        const int r = i / kDotsWide, c = i % kDotsWide;
        const float p = predicted.at<float>(r, c);
        // Predictions near zero are left out, as their ratios would be mostly noise.
        if (cal.judged.at<uint8_t>(r, c) && p > 1.0f) ratios.push_back(levels.at<float>(r, c) / p);
    }
    if (ratios.empty()) return 1.0f;
    // Only the middle element has to be in its place, so a full sort is not needed; of an even
    // count this takes the upper middle one.
    std::nth_element(ratios.begin(), ratios.begin() + long(ratios.size() / 2), ratios.end());
    return ratios[ratios.size() / 2];
}

}  // namespace

// The calibration is held by reference and must outlive the judge.
PictureJudge::PictureJudge(const Calibration& calibration)
    : cal_(calibration), sampler_(calibration.mapping, calibration.photoSize) {
    // filter2D does not flip its kernel; turning it about both axes beforehand makes the match in
    // explain() a true convolution.
    cv::flip(cal_.kernel, flippedKernel_, -1);
    // Dividing by this sum scales the match: away from the edges, a lone change of 0.8 spread by
    // the kernel gives a match of 0.8.
    kernelSquares_ = cv::sum(cal_.kernel.mul(cal_.kernel))[0];
}

PhotoVerdict PictureJudge::judge(const cv::Mat& photo, const sim::display::Framebuffer& expected,
                                 const sim::display::CursorView& cursor) const {
    return judgeLevels(sampler_.sample(photo), expected, cursor);
}


PhotoVerdict PictureJudge::judgeLevels(const cv::Mat& levels, const sim::display::Framebuffer& expected,
                                       const sim::display::CursorView& cursor) const {
    const float gain = brightness(cal_, levels, screenDots(expected));
    // The prediction solved for darkness: with unlit 200, contrast 100, gain 0.8 and level 96, the
    // level becomes 120 and the darkness 0.8. The floor on the gain keeps a black photo from
    // dividing by zero.
    const cv::Mat darkness = (cal_.unlit - levels / std::max(gain, 0.05f)) / cal_.contrast;
    if (cursor.shape == sim::display::CursorView::Shape::None) return explain(darkness, screenDots(expected));
    sim::display::Framebuffer shown = expected;
    // Drawn on a copy, since the bare expected picture is still needed for the other phase.
    sim::display::overlayCursor(shown, cursor, true);
    PhotoVerdict withCursor = explain(darkness, screenDots(shown));
    withCursor.cursorShown = true;
    if (!cursor.blinking) return withCursor;
    // A blinking cursor may be in either phase: the one that explains the
    // photo better is the one it shows.
    PhotoVerdict without = explain(darkness, screenDots(expected));
    // Fewer differing dots win, and the misfit only breaks ties. On a full tie the cursor counts
    // as shown, because neither is worse.
    const auto worse = [](const PhotoVerdict& a, const PhotoVerdict& b) {
        return a.differing.size() != b.differing.size() ? a.differing.size() > b.differing.size()
                                                        : a.worstMisfit > b.worstMisfit;
    };
    return worse(withCursor, without) ? without : withCursor;
}

// Throughout the loop, misfit stays the darkness minus the prediction for the current picture;
// each flip must update both.
PhotoVerdict PictureJudge::explain(const cv::Mat& darkness, const cv::Mat& screen) const {
    cv::Mat picture = screen.clone();
    const cv::Mat swing = cal_.shownOn - cal_.shownOff;
    cv::Mat misfit = darkness - spread(cal_.shownOff + picture.mul(swing), cal_.kernel);
    cv::Mat match;
    cv::filter2D(misfit, match, CV_32F, flippedKernel_, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
    match /= float(kernelSquares_);
    // How much better the fit gets when the dot is taken the other way.
    constexpr float kNever = -std::numeric_limits<float>::infinity();
    cv::Mat gain(darkness.size(), CV_32F);
    const auto gainAt = [&](int r, int c) {
        if (!cal_.judged.at<uint8_t>(r, c)) return kNever;
        const float towards = picture.at<float>(r, c) > 0.5f ? -1.0f : 1.0f;
        // Positive exactly when flipping lowers the squared misfit, for a positive swing. With
        // swing 1, an unset dot with match 1 gains 0.5 and flips; with match 0.4 it gets -0.1 and
        // stays.
        return towards * match.at<float>(r, c) - 0.5f * swing.at<float>(r, c);
    };
    for (int r = 0; r < kDotsHigh; ++r)
        for (int c = 0; c < kDotsWide; ++c) gain.at<float>(r, c) = gainAt(r, c);
    // A later flip can make an earlier one worth undoing, so the rounds are capped.
    for (int round = 0; round < 2 * kDots; ++round) {
        double best = 0;
        cv::Point at;
        cv::minMaxLoc(gain, nullptr, &best, nullptr, &at);
        if (best <= 0) break;
        const int r = at.y, c = at.x;
        // Computed before the flip, because its sign depends on the dot's old state.
        const float step = (picture.at<float>(r, c) > 0.5f ? -1.0f : 1.0f) * swing.at<float>(r, c);
        picture.at<float>(r, c) = 1.0f - picture.at<float>(r, c);
        forEachReached(cal_.kernel, r, c, [&](int rr, int cc, float k) { misfit.at<float>(rr, cc) -= k * step; });
        // Misfit is already updated here; only matches inside this window can have changed, so the
        // rest are kept.
        for (int rr = std::max(0, r - kReach); rr <= std::min(kDotsHigh - 1, r + kReach); ++rr)
            for (int cc = std::max(0, c - kReach); cc <= std::min(kDotsWide - 1, c + kReach); ++cc) {
                double m = 0;
                forEachReached(cal_.kernel, rr, cc, [&](int r2, int c2, float k) { m += double(k) * misfit.at<float>(r2, c2); });
                match.at<float>(rr, cc) = float(m / kernelSquares_);
                gain.at<float>(rr, cc) = gainAt(rr, cc);
            }
    }
    PhotoVerdict verdict;
    // Compares end states, so a dot flipped and flipped back is not listed.
    for (int r = kDotsHigh - 1; r >= 0; --r)
        for (int c = 0; c < kDotsWide; ++c)
            if ((picture.at<float>(r, c) > 0.5f) != (screen.at<float>(r, c) > 0.5f))
                verdict.differing.push_back({dotAt(r * kDotsWide + c), screen.at<float>(r, c) > 0.5f});
    cv::Mat judgedMisfit = cv::abs(misfit);
    judgedMisfit.setTo(0, ~cal_.judged);
    cv::minMaxLoc(judgedMisfit, nullptr, &verdict.worstMisfit);
    return verdict;
}

}  // namespace kelvo_check::camera
