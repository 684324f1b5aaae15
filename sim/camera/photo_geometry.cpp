// The camera as a pinhole with a radial distortion, over the panel's plane.
// The panel's centre is `distance` in front of the lens; turning it about
// its own axes (tilt) and about the optical axis (rotation) and projecting
// it gives a homography from its plane to the photo.
#include "sim/camera/photo_renderer.h"

#include <cmath>

namespace sim::camera {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kGridWidth = Framebuffer::kWidth;
constexpr double kGridHeight = Framebuffer::kHeight;
// Fixed-point steps that take a distorted point back to the ideal one:
// enough for any distortion within the settings' range over the image.
constexpr int kUndistortSteps = 12;

double radians(double degrees) { return degrees * kPi / 180.0; }

cv::Matx33d rotationX(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {1, 0, 0, 0, c, -s, 0, s, c};
}
cv::Matx33d rotationY(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {c, 0, s, 0, 1, 0, -s, 0, c};
}
cv::Matx33d rotationZ(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {c, -s, 0, s, c, 0, 0, 0, 1};
}

cv::Point2d apply(const cv::Matx33d& h, cv::Point2d p) {
    const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1.0);
    return {q[0] / q[2], q[1] / q[2]};
}

}  // namespace

PhotoGeometry::PhotoGeometry(const PhotoSettings& s)
    : width_(s.width),
      height_(s.height),
      k1_(s.optics.distortion),
      centre_((s.width - 1) / 2.0, (s.height - 1) / 2.0),
      focal_(s.width / 2.0 / std::tan(radians(s.pose.fieldOfViewDeg) / 2.0)),
      margin_(s.panel.glassMargin),
      bezel_(s.panel.bezel) {
    const CameraPose& pose = s.pose;
    // Camera axes: x to the right, y downwards, z away from the lens.  In
    // the photo (y down) a turn by -angle about z looks counter-clockwise.
    const cv::Matx33d turn =
        rotationZ(-radians(pose.rotationDeg)) * rotationX(radians(pose.tiltXDeg)) * rotationY(radians(pose.tiltYDeg));
    const double distance = focal_ / pose.pixelsPerDot;
    const cv::Vec3d offset(pose.shiftX * distance / focal_, pose.shiftY * distance / focal_, distance);
    const cv::Matx33d lens(focal_, 0, centre_.x, 0, focal_, centre_.y, 0, 0, 1);
    // The plane's points (u - 120, v - 32, 0) seen from the lens.
    const cv::Matx33d plane(turn(0, 0), turn(0, 1), offset[0], turn(1, 0), turn(1, 1), offset[1], turn(2, 0),
                            turn(2, 1), offset[2]);
    const cv::Matx33d centred(1, 0, -kGridWidth / 2, 0, 1, -kGridHeight / 2, 0, 0, 1);
    toPixels_ = lens * plane * centred;
    toPixels_ *= 1.0 / toPixels_(2, 2);
    toPanel_ = toPixels_.inv();
}

cv::Point2d PhotoGeometry::distort(cv::Point2d ideal) const {
    if (k1_ == 0.0) return ideal;
    const cv::Point2d n = (ideal - centre_) / focal_;
    return centre_ + n * (1.0 + k1_ * n.dot(n)) * focal_;
}

cv::Point2d PhotoGeometry::undistort(cv::Point2d seen) const {
    if (k1_ == 0.0) return seen;
    const cv::Point2d d = (seen - centre_) / focal_;
    cv::Point2d n = d;
    for (int i = 0; i < kUndistortSteps; ++i) n = d / (1.0 + k1_ * n.dot(n));
    return centre_ + n * focal_;
}

cv::Point2d PhotoGeometry::pixelOf(cv::Point2d panel) const { return distort(apply(toPixels_, panel)); }

cv::Point2d PhotoGeometry::panelOf(cv::Point2d pixel) const { return apply(toPanel_, undistort(pixel)); }

double PhotoGeometry::pixelsPerDot(int x, int y) const {
    const cv::Point2d c(x + 0.5, 63.5 - y);
    const cv::Point2d across = pixelOf(c + cv::Point2d(0.5, 0)) - pixelOf(c - cv::Point2d(0.5, 0));
    const cv::Point2d down = pixelOf(c + cv::Point2d(0, 0.5)) - pixelOf(c - cv::Point2d(0, 0.5));
    return std::sqrt(std::abs(across.cross(down)));
}

std::array<cv::Point2d, 4> PhotoGeometry::corners(double outset) const {
    const double l = -outset, t = -outset, r = kGridWidth + outset, b = kGridHeight + outset;
    return {pixelOf({l, t}), pixelOf({r, t}), pixelOf({r, b}), pixelOf({l, b})};
}

std::array<cv::Point2d, 4> PhotoGeometry::gridCorners() const { return corners(0); }
std::array<cv::Point2d, 4> PhotoGeometry::glassCorners() const { return corners(margin_); }
std::array<cv::Point2d, 4> PhotoGeometry::bezelCorners() const { return corners(margin_ + bezel_); }

bool PhotoGeometry::glassInView() const {
    // The glass's edges are straight lines only without distortion: their
    // points are looked at all along.
    constexpr int kSteps = 64;
    const double l = -margin_, t = -margin_, r = kGridWidth + margin_, b = kGridHeight + margin_;
    for (int i = 0; i <= kSteps; ++i) {
        const double f = double(i) / kSteps;
        const cv::Point2d edge[] = {{l + f * (r - l), t}, {l + f * (r - l), b}, {l, t + f * (b - t)}, {r, t + f * (b - t)}};
        for (const auto& p : edge) {
            const cv::Point2d q = pixelOf(p);
            if (!(q.x >= -0.5 && q.y >= -0.5 && q.x <= width_ - 0.5 && q.y <= height_ - 0.5)) return false;
        }
    }
    return true;
}

}  // namespace sim::camera
