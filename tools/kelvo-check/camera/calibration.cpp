#include "tools/kelvo-check/camera/calibration.h"

#include "tools/kelvo-check/camera/calibration_screens.h"
#include "tools/kelvo-check/camera/dot_response.h"
#include "tools/kelvo-check/camera/dot_sampler.h"
#include "tools/kelvo-check/camera/panel_finder.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kelvo_check::camera {
namespace {

// A dot whose darkness with all off or all on strays this far from the
// ideal may be faulty: it and its neighbours stay out of the kernel's fit.
constexpr float kSuspectOff = 0.25f;
constexpr float kSuspectOn = 0.75f;
// A dot whose contrast, its neighbours' part taken out, is below this share
// of its own cannot be judged.
constexpr float kLeastOwnContrast = 0.2f;
// A dot must keep this share of its own darkness against its neighbours'
// blur, and stand this far out of the noise, for one wrong dot to be told
// from a good one (measured on the renderer's photos: below them single
// dots are missed, or said to differ, in some photos).
constexpr double kLeastOwnShare = 0.18;
constexpr double kLeastSignalToNoise = 5.0;
// Around the dot grid lie glass and a bezel up to this many pitches wide;
// what lies beyond does not change with the screen.  Only pixels this
// bright there tell a brightness, and only this many of them.
constexpr double kPanelSurround = 6;
constexpr int kLeastSurroundLevel = 12;
constexpr std::size_t kLeastSurroundPixels = 2000;

std::string figure(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

std::string percent(double share) { return std::to_string(int(std::lround(share * 100))) + " %"; }

std::string notFound(std::size_t found, const std::string& why) {
    return "the panel was not found: " + std::to_string(found) + " of " + std::to_string(kFiducials.size()) +
           " fiducials found" + (why.empty() ? "" : " (" + why + ")");
}

std::string tooCoarse(double pixelsPerDot) {
    return figure(pixelsPerDot) + " camera pixels per dot; at least " + std::to_string(int(kMinPixelsPerDot)) +
           " are needed: move the camera closer or use a higher resolution";
}

// The median of each dot's 7 x 7 neighbourhood, mirrored at the edges (a
// faulty edge row must not be its own neighbours).
cv::Mat median7(const cv::Mat& levels) {
    cv::Mat bytes, padded, out;
    levels.convertTo(bytes, CV_8U);
    cv::copyMakeBorder(bytes, padded, 3, 3, 3, 3, cv::BORDER_REFLECT_101);
    cv::medianBlur(padded, out, 7);
    out(cv::Rect(3, 3, levels.cols, levels.rows)).convertTo(out, CV_32F);
    return out;
}

// A lamp's flicker or an automatic exposure makes one photo brighter than
// another as a whole: `photo` against `reference`, as one factor, from what
// lies around the panel (the bezel, the station), which no drawing changes.
// 1 where too little of the picture lies around it.
double brightnessAround(const cv::Mat& photo, const cv::Mat& reference, const GridMapping& mapping) {
    std::vector<cv::Point> outline;
    const double m = kPanelSurround;
    for (const cv::Point2d& g : {cv::Point2d(-m, -m), cv::Point2d(kDotsWide + m, -m), cv::Point2d(kDotsWide + m, kDotsHigh + m),
                                 cv::Point2d(-m, kDotsHigh + m)}) {
        const cv::Point2d p = mapping.pixelOf(g);
        outline.emplace_back(int(std::lround(p.x)), int(std::lround(p.y)));
    }
    cv::Mat panel = cv::Mat::zeros(photo.size(), CV_8U);
    cv::fillConvexPoly(panel, outline, 255);
    std::vector<float> ratios;
    for (int r = 0; r < photo.rows; r += 3)
        for (int c = 0; c < photo.cols; c += 3) {
            if (panel.at<uint8_t>(r, c)) continue;
            const int a = photo.at<uint8_t>(r, c), b = reference.at<uint8_t>(r, c);
            if (b >= kLeastSurroundLevel && b <= 250 && a <= 250) ratios.push_back(float(a) / float(b));
        }
    if (ratios.size() < kLeastSurroundPixels) return 1.0;
    std::nth_element(ratios.begin(), ratios.begin() + long(ratios.size() / 2), ratios.end());
    return ratios[ratios.size() / 2];
}

}  // namespace

bool calibrate(const cv::Mat& off, const cv::Mat& on, const cv::Mat& fiducials, Calibration& cal, std::string& problem) {
    cal = Calibration{};
    cal.photoSize = off.size();
    const PanelOutline outline = findPanelOutline(off, on);
    if (!outline.found) {
        problem = notFound(0, outline.problem + ": is the camera covered, dark or turned away from the panel?");
        return false;
    }
    // Where the picture's edge cuts the panel, its outline tells too little
    // of the scale; the fiducials say more.
    if (!outline.touchesEdge && outline.pixelsPerDot < kMinPixelsPerDot * 0.85) {
        problem = tooCoarse(outline.pixelsPerDot);
        return false;
    }
    const FiducialFit fit = fitFiducials(off, on, fiducials, outline);
    cal.fiducialsFound = fit.found;
    cal.fiducialsUsed = fit.inliers;
    if (!fit.ok) {
        problem = notFound(fit.found, outline.touchesEdge ? "the panel reaches the photo's edge: is it all in view?"
                                                          : "the fiducials' photo shows too few of them where the panel is");
        return false;
    }
    cal.mapping = fit.mapping;
    cal.fiducialMismatch = fit.mismatch;
    cal.pixelsPerDot = cal.mapping.pixelsPerDot({kDotsWide / 2.0, kDotsHigh / 2.0});
    if (cal.pixelsPerDot < kMinPixelsPerDot - 0.05) {
        problem = tooCoarse(cal.pixelsPerDot);
        return false;
    }
    const DotSampler sampler(cal.mapping, off.size());
    if (!sampler.inView()) {
        problem = "the panel is not all in view: move the camera or the panel so that the whole glass shows";
        return false;
    }
    // Each photo in the brightness of the one with all dots off.
    const cv::Mat levelOff = sampler.sample(off);
    const cv::Mat levelOn = sampler.sample(on) / brightnessAround(on, off, cal.mapping);
    const cv::Mat levelFid = sampler.sample(fiducials) / brightnessAround(fiducials, off, cal.mapping);
    const cv::Mat fidScreen = screenDots(shotScreen(Shot::kFiducials));

    // A first look at each dot: against the unlit level around it and the
    // panel's smooth contrast.
    const cv::Mat unlitAround = median7(levelOff);
    const cv::Mat rawContrast = levelOff - levelOn;
    const cv::Mat all(rawContrast.size(), CV_8U, cv::Scalar(255));
    cv::Mat panelContrast = smoothSurface(rawContrast, all);
    panelContrast = cv::max(panelContrast, 1.0f);
    const cv::Mat darkOff = (unlitAround - levelOff) / panelContrast;
    const cv::Mat darkOn = (unlitAround - levelOn) / panelContrast;
    const cv::Mat usable = (darkOff < kSuspectOff) & (darkOn > kSuspectOn);

    // The blur, from the fiducials' photo where the neighbourhood is clean.
    cv::Mat fidDark;
    cv::divide(levelOff - levelFid, cv::max(rawContrast, 1.0f), fidDark);
    cal.kernel = fitKernel(fidDark, fidScreen, usable);
    if (cal.kernel.empty()) {
        problem = "the panel was found, but too many of its dots near the fiducials are faulty to measure the blur";
        return false;
    }

    // Each dot's own darkness with all off and all on, the blur taken out.
    const cv::Mat zeros(rawContrast.size(), CV_32F, cv::Scalar(0)), ones(rawContrast.size(), CV_32F, cv::Scalar(1));
    const cv::Mat ownOff = unspread(darkOff, cal.kernel, zeros);
    const cv::Mat ownOn = unspread(darkOn, cal.kernel, ones);
    cal.dots = classifyDots(std::vector<float>(ownOff.begin<float>(), ownOff.end<float>()),
                            std::vector<float>(ownOn.begin<float>(), ownOn.end<float>()));

    // The flat field, exact for each dot given what its neighbours show.
    cal.shownOff = zeros.clone();
    cal.shownOn = ones.clone();
    cal.judged = cv::Mat(rawContrast.size(), CV_8U, cv::Scalar(255));
    for (int i = 0; i < kDots; ++i) {
        if (cal.dots.states[std::size_t(i)] == DotState::kGood) continue;
        const int r = i / kDotsWide, c = i % kDotsWide;
        cal.shownOff.at<float>(r, c) = ownOff.at<float>(r, c);
        cal.shownOn.at<float>(r, c) = std::max(ownOn.at<float>(r, c), ownOff.at<float>(r, c));
        cal.judged.at<uint8_t>(r, c) = 0;
    }
    const cv::Mat spreadOff = spread(cal.shownOff, cal.kernel), spreadOn = spread(cal.shownOn, cal.kernel);
    const cv::Mat swing = spreadOn - spreadOff;
    cal.contrast = cv::Mat(rawContrast.size(), CV_32F);
    for (int r = 0; r < kDotsHigh; ++r)
        for (int c = 0; c < kDotsWide; ++c) {
            const float s = swing.at<float>(r, c);
            if (s >= kLeastOwnContrast) {
                cal.contrast.at<float>(r, c) = std::max(rawContrast.at<float>(r, c) / s, 1.0f);
            } else {
                cal.contrast.at<float>(r, c) = panelContrast.at<float>(r, c);
                cal.judged.at<uint8_t>(r, c) = 0;
            }
        }
    cal.unlit = levelOff + cal.contrast.mul(spreadOff);

    // How well it all predicts the fiducials' photo.
    cv::Mat fidShown = cal.shownOff + fidScreen.mul(cal.shownOn - cal.shownOff);
    cv::Mat misfit = (cal.unlit - levelFid) / cal.contrast - spread(fidShown, cal.kernel);
    misfit.setTo(0, ~cal.judged);
    double worst = 0;
    cv::minMaxLoc(cv::abs(misfit), nullptr, &worst);
    cal.worstMisfit = worst;
    cal.typicalMisfit = std::sqrt(cv::sum(misfit.mul(misfit))[0] / std::max(1, cv::countNonZero(cal.judged)));

    // One dot must stand out of its neighbours' blur, and of the noise: a
    // dot's change against the judge's threshold (half of it), through the
    // matched filter the judge uses, over the noise the fiducials' photo
    // shows.
    const double own = cal.kernel.at<float>(kKernelRadius, kKernelRadius);
    if (own < kLeastOwnShare) {
        problem = "the photos are too blurred to tell one dot from the next: a dot keeps " + percent(own) +
                  " of its darkness, at least " + percent(kLeastOwnShare) + " are needed: focus the camera";
        return false;
    }
    const double signalToNoise = 0.5 * std::sqrt(cv::sum(cal.kernel.mul(cal.kernel))[0]) / std::max(cal.typicalMisfit, 1e-6);
    if (signalToNoise < kLeastSignalToNoise) {
        problem = "the photos are too noisy to tell each dot (signal to noise " + figure(signalToNoise) + ", at least " +
                  figure(kLeastSignalToNoise) + " is needed): light the panel better or lower the camera's gain";
        return false;
    }
    return true;
}

}  // namespace kelvo_check::camera
