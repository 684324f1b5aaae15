/*
 * Makes two PNGs for one photo, each returned as a string of raw bytes: the photo rectified
 * through its mapping, and a coloured map painted dot by dot and then enlarged.
 */
#include "tools/kelvo-check/camera/picture_images.h"

#include "tools/kelvo-check/camera/dot_sampler.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace kelvo_check::camera {
namespace {

std::string png(const cv::Mat& image) {
    std::vector<uint8_t> bytes;
    // When encoding fails the callers get an empty string, not an error.
    if (!cv::imencode(".png", image, bytes)) return {};
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::string rectifiedPng(const cv::Mat& photo, const GridMapping& mapping) {
    return png(rectify(photo, mapping, kImagePixelsPerDot));
}

std::string differencePng(const sim::display::Framebuffer& expected, const std::vector<DotDifference>& differing,
                          const DotMap& panel) {
    // BGR, one pixel a dot first.
    const cv::Vec3b set(70, 70, 70), clear(215, 215, 215), faulty(0, 200, 230);
    const cv::Vec3b shouldBeOn(40, 40, 230), shouldBeOff(230, 90, 30);
    cv::Mat dots(kDotsHigh, kDotsWide, CV_8UC3);
    for (int r = 0; r < kDotsHigh; ++r)
        for (int x = 0; x < kDotsWide; ++x) {
            // Image rows run from the top, while a dot's y counts from the bottom, hence the
            // turned row in the loop below.
            const Dot d = dotAt(r * kDotsWide + x);
            dots.at<cv::Vec3b>(r, x) = panel.at(d) != DotState::kGood ? faulty : expected.pixel(d.x, d.y) ? set : clear;
        }
    // Painted last, so a differing dot covers the grey or yellow it had.
    for (const DotDifference& d : differing)
        dots.at<cv::Vec3b>(kDotsHigh - 1 - d.dot.y, d.dot.x) = d.expectedOn ? shouldBeOn : shouldBeOff;
    cv::Mat large;
    // Nearest neighbour repeats pixels without blending: each dot becomes a flat 4 by 4 block.
    cv::resize(dots, large, cv::Size(), kImagePixelsPerDot, kImagePixelsPerDot, cv::INTER_NEAREST);
    return png(large);
}

}  // namespace kelvo_check::camera
