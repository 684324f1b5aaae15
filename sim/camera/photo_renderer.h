// Photos of the panel as a camera over it takes them: the glass with its
// grid of dots and the gaps between them, the bezel around it and the
// station beyond, seen in perspective through a lens that blurs, darkens
// towards the corners and catches a reflection, on a sensor with noise,
// delivered as JPEG.
//
// It only makes photos.  It also says, in its own terms, what it made
// them from (the ground truth for a benchmark's scoring): where each dot
// landed in the photo (geometry()), what the panel's own faults are
// (dotMap()) and what each dot showed (levels()).  Whoever finds the panel
// in a photo must not use these; they are for judging the finder.
//
// The panel's plane is measured in dot pitches: u from the dot grid's left
// edge (0) to its right edge (240), v from its top edge (0) to its bottom
// edge (64).  The dot at the display's (x, y) (x from the left, y from the
// bottom) has its centre at u = x + 0.5, v = 63.5 - y.  Photo pixels are
// OpenCV's: the pixel in column c and row r has its centre at (c, r).
//
// The same settings, faults, screen and frame number give the same photo,
// bit for bit.  Rendering runs on OpenCV's threads (cv::setNumThreads
// bounds them); the result does not depend on how many there are.  A
// renderer may be used from several threads at once.
#ifndef ZADEVAZAD_SIM_CAMERA_PHOTO_RENDERER_H
#define ZADEVAZAD_SIM_CAMERA_PHOTO_RENDERER_H

#include "sim/camera/panel_faults.h"
#include "sim/camera/photo_settings.h"
#include "sim/display/cursor_view.h"
#include "sim/display/framebuffer.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace sim::camera {

using display::Framebuffer;

// What the panel shows at `now` on the display's clock: the picture memory
// with the cursor drawn into it as the live view draws it (blinking at
// display::kCursorBlinkHalfPeriod).
Framebuffer panelFace(const Framebuffer& screen, const display::CursorView& cursor, Nanos now);

// Where the panel is in the photo.
class PhotoGeometry {
public:
    explicit PhotoGeometry(const PhotoSettings& settings);

    // The panel's plane (u, v) to the photo's pixels, the lens's distortion
    // included; and back.
    cv::Point2d pixelOf(cv::Point2d panel) const;
    cv::Point2d panelOf(cv::Point2d pixel) const;
    // The centre of the dot at the display's (x, y).
    cv::Point2d dotCentre(int x, int y) const { return pixelOf({x + 0.5, 63.5 - y}); }
    // Camera pixels per dot pitch around that dot (the square root of the
    // area one dot's cell covers).
    double pixelsPerDot(int x, int y) const;

    // The panel's plane to undistorted pixels: pixelOf() without the
    // lens's distortion, as a 3 x 3 homography on (u, v, 1).
    const cv::Matx33d& homography() const { return toPixels_; }
    double distortion() const { return k1_; }
    // The lens's distortion alone: where a point of the ideal (pinhole)
    // image is seen, and back.
    cv::Point2d distort(cv::Point2d ideal) const;
    cv::Point2d undistort(cv::Point2d seen) const;

    // Top left, top right, bottom right, bottom left, as seen in the photo:
    // the dot grid's outer edges, the glass's and the bezel's.
    std::array<cv::Point2d, 4> gridCorners() const;
    std::array<cv::Point2d, 4> glassCorners() const;
    std::array<cv::Point2d, 4> bezelCorners() const;
    // The whole glass lies inside the photo.
    bool glassInView() const;

    // The panel's outlines in its own plane, in dot pitches.
    double glassMargin() const { return margin_; }
    double bezelWidth() const { return bezel_; }

private:
    friend class PhotoRenderer;
    std::array<cv::Point2d, 4> corners(double outset) const;

    int width_, height_;
    cv::Matx33d toPixels_, toPanel_;
    double k1_;
    cv::Point2d centre_;  // the distortion's centre
    double focal_;        // pixels, the distortion's scale
    double margin_, bezel_;
};

// What each dot of the panel showed in a photo.
class DotLevels {
public:
    static constexpr int kWidth = Framebuffer::kWidth;
    static constexpr int kHeight = Framebuffer::kHeight;

    // Dark in the photo: lit in the face and neither dead, or stuck.
    bool dark(int x, int y) const { return dark_[index(x, y)]; }
    // How dark, from 0 (an unlit dot) to about 1 (the panel's full contrast),
    // with the panel's own spread and faint areas in it.
    float level(int x, int y) const { return level_[index(x, y)]; }

private:
    friend class PhotoRenderer;
    static constexpr int index(int x, int y) { return y * kWidth + x; }
    std::array<bool, kWidth * kHeight> dark_{};
    std::array<float, kWidth * kHeight> level_{};
};

struct Photo {
    std::vector<uint8_t> jpeg;
    cv::Mat image;  // the JPEG decoded: BGR, 8 bits a channel, what a camera client gets
};

class PhotoRenderer {
public:
    explicit PhotoRenderer(const PhotoSettings& settings, const PanelFaults& faults = {});

    const PhotoSettings& settings() const { return settings_; }
    // Ground truth, see above.
    const PhotoGeometry& geometry() const { return geometry_; }
    const DotMap& dotMap() const { return dotMap_; }
    DotLevels levels(const Framebuffer& face) const;

    // The three stages of a photo, for a caller that keeps the first while
    // the screen stays the same (a camera's noise differs frame by frame):
    // the light that reaches the sensor, an 8-bit BGR image without noise;
    cv::Mat scene(const Framebuffer& face) const;
    // frame number `frame` of it, with that frame's sensor noise;
    cv::Mat expose(const cv::Mat& scene, uint64_t frame) const;
    // and that as JPEG at the settings' quality.
    std::vector<uint8_t> encode(const cv::Mat& image) const;

    // All three, and the JPEG decoded.
    Photo photograph(const Framebuffer& face, uint64_t frame) const;

private:
    void dotColours(const Framebuffer& face, std::vector<cv::Vec3f>& colours) const;

    PhotoSettings settings_;
    PhotoGeometry geometry_;
    DotMap dotMap_;
    std::vector<float> dotContrast_;  // the panel's own spread, times any faint area
    cv::Mat light_;                   // per pixel: vignetting and the light's gradient (CV_32F)
    cv::Mat glare_;                   // per pixel: the reflection, in 8-bit levels (CV_32F)
    std::array<int32_t, 256> noiseScale_{};  // per level: the noise's sigma, fixed point
};

}  // namespace sim::camera

#endif
