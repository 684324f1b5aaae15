#include "tools/kelvo-check/camera/panel_finder.h"

#include "tools/kelvo-check/camera/calibration_screens.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace kelvo_check::camera {
namespace {

// The least difference in grey levels between all dots on and all off that
// counts as a panel.
constexpr double kMinContrast = 12.0;
// Parts of the region this large against the largest belong to the panel.
constexpr double kPartShare = 0.02;
// A fiducial's centre may lie this many dot pitches from where the outline
// puts it (the outline is rough at its edges, and a lens bends them).
constexpr double kFiducialReach = 7.0;
// The robust fit keeps fiducials within this many pitches of its mapping:
// one that a faulty line cut strays by more.
constexpr double kInlierPitches = 0.15;

cv::Point2d apply(const cv::Matx33d& h, cv::Point2d p) {
    const double w = h(2, 0) * p.x + h(2, 1) * p.y + h(2, 2);
    return {(h(0, 0) * p.x + h(0, 1) * p.y + h(0, 2)) / w, (h(1, 0) * p.x + h(1, 1) * p.y + h(1, 2)) / w};
}

cv::Mat difference(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat out;
    cv::subtract(a, b, out, cv::noArray(), CV_32F);
    return out;
}

std::string figure(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// Four corners of a convex outline, in the picture's clockwise order
// starting anywhere.
bool quadOf(const std::vector<cv::Point>& contour, std::array<cv::Point2d, 4>& quad) {
    std::vector<cv::Point> hull;
    cv::convexHull(contour, hull);
    const double perimeter = cv::arcLength(hull, true);
    for (double share = 0.01; share <= 0.1; share += 0.005) {
        std::vector<cv::Point> approx;
        cv::approxPolyDP(hull, approx, share * perimeter, true);
        if (approx.size() == 4) {
            // Clockwise on the picture (y grows downwards): positive area.
            if (cv::contourArea(approx, true) < 0) std::reverse(approx.begin(), approx.end());
            for (int i = 0; i < 4; ++i) quad[std::size_t(i)] = approx[std::size_t(i)];
            return true;
        }
        if (approx.size() < 4) break;
    }
    cv::RotatedRect box = cv::minAreaRect(hull);
    cv::Point2f p[4];
    box.points(p);
    std::vector<cv::Point2f> v(p, p + 4);
    if (cv::contourArea(v, true) < 0) std::reverse(v.begin(), v.end());
    for (int i = 0; i < 4; ++i) quad[std::size_t(i)] = v[std::size_t(i)];
    return true;
}

}  // namespace

PanelOutline findPanelOutline(const cv::Mat& off, const cv::Mat& on) {
    PanelOutline out;
    cv::Mat diff = difference(off, on);
    cv::GaussianBlur(diff, diff, cv::Size(0, 0), 2.0);
    cv::Mat diff8;
    diff.convertTo(diff8, CV_8U);  // saturates: the panel's dots are darker with all on
    cv::Mat mask;
    const double level = cv::threshold(diff8, mask, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, {5, 5}));
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (!best || stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(best, cv::CC_STAT_AREA)) best = i;
    if (!best) {
        out.problem = "the photos with all dots on and all dots off do not differ anywhere";
        return out;
    }
    // A dead or stuck line parts the region: the panel is every large part
    // together, and its outline their convex hull.
    const double largest = stats.at<int>(best, cv::CC_STAT_AREA);
    cv::Mat region = cv::Mat::zeros(mask.size(), CV_8U);
    double area = 0;
    for (int i = 1; i < n; ++i) {
        if (stats.at<int>(i, cv::CC_STAT_AREA) < kPartShare * largest) continue;
        region |= labels == i;
        area += stats.at<int>(i, cv::CC_STAT_AREA);
    }
    const double inside = cv::mean(diff, region)[0];
    const double outside = cv::mean(diff, ~region)[0];
    if (inside - outside < std::max(kMinContrast, level * 0.5) || area < 64 * kDots / 16.0) {
        out.problem = "the photos with all dots on and all dots off hardly differ (by " + figure(inside - outside) +
                      " grey levels where they differ most)";
        return out;
    }
    const cv::Rect box = cv::boundingRect(region);
    out.touchesEdge = box.x <= 1 || box.y <= 1 || box.x + box.width >= off.cols - 1 || box.y + box.height >= off.rows - 1;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(region, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    if (contours.empty()) return out;
    std::vector<cv::Point> points;
    for (const auto& c : contours) points.insert(points.end(), c.begin(), c.end());
    std::array<cv::Point2d, 4> quad;
    quadOf(points, quad);
    // The dot grid's long sides run along u: start at a corner whose next
    // side is a long one.
    const auto side = [&](int i) { return cv::norm(quad[std::size_t((i + 1) % 4)] - quad[std::size_t(i)]); };
    const int start = side(0) + side(2) >= side(1) + side(3) ? 0 : 1;
    // Of the two such corners, the one nearer the picture's top left first:
    // right for a camera the right way up; the fiducials decide.
    std::array<cv::Point2d, 4> a, b;
    for (int i = 0; i < 4; ++i) {
        a[std::size_t(i)] = quad[std::size_t((start + i) % 4)];
        b[std::size_t(i)] = quad[std::size_t((start + 2 + i) % 4)];
    }
    out.corners = a[0].x + a[0].y <= b[0].x + b[0].y ? a : b;
    std::vector<cv::Point> hull;
    cv::convexHull(points, hull);
    out.pixelsPerDot = std::sqrt(cv::contourArea(hull) / kDots);
    out.found = true;
    return out;
}

FiducialFit fitFiducials(const cv::Mat& off, const cv::Mat& on, const cv::Mat& fiducials, const PanelOutline& outline) {
    FiducialFit best;
    const double pitch = outline.pixelsPerDot;
    const double sigma = std::max(0.8, 0.4 * pitch);
    cv::Mat num = difference(off, fiducials), den = difference(off, on);
    cv::GaussianBlur(num, num, cv::Size(0, 0), sigma);
    cv::GaussianBlur(den, den, cv::Size(0, 0), sigma);
    // Within the panel the fiducials' dots are as dark as all dots on.
    cv::Mat panel = cv::Mat::zeros(off.size(), CV_8U);
    std::vector<cv::Point> poly;
    for (const auto& c : outline.corners) poly.push_back(cv::Point(int(std::lround(c.x)), int(std::lround(c.y))));
    cv::fillConvexPoly(panel, poly, 255);
    const double typical = cv::mean(den, panel)[0];
    cv::Mat share = cv::Mat::zeros(off.size(), CV_32F);
    cv::divide(num, cv::max(den, typical * 0.3), share);
    cv::Mat mask = (share > 0.5) & panel & (den > typical * 0.3);
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    const double fiducialArea = kFiducialSize * kFiducialSize * pitch * pitch;
    struct Blob {
        cv::Point2d centre;
        double weight;
    };
    std::vector<Blob> blobs;
    for (int i = 1; i < n; ++i) {
        const double area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (area < 0.1 * fiducialArea || area > 3.0 * fiducialArea) continue;
        // The centre weighed by how dark each pixel is.
        const int x0 = stats.at<int>(i, cv::CC_STAT_LEFT), y0 = stats.at<int>(i, cv::CC_STAT_TOP);
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        double sx = 0, sy = 0, s = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) {
                if (labels.at<int>(y, x) != i) continue;
                const double v = share.at<float>(y, x);
                sx += v * x;
                sy += v * y;
                s += v;
            }
        if (s > 0) blobs.push_back({{sx / s, sy / s}, s});
    }
    const std::array<cv::Point2d, 4> gridCorners = {
        cv::Point2d(0, 0), cv::Point2d(kDotsWide, 0), cv::Point2d(kDotsWide, kDotsHigh), cv::Point2d(0, kDotsHigh)};
    // The camera the right way up, and turned by half a turn.
    for (int turn = 0; turn < 2; ++turn) {
        std::vector<cv::Point2f> from, to;
        for (int i = 0; i < 4; ++i) {
            from.push_back(cv::Point2f(gridCorners[std::size_t(i)]));
            to.push_back(cv::Point2f(outline.corners[std::size_t((i + 2 * turn) % 4)]));
        }
        const cv::Matx33d first(cv::getPerspectiveTransform(from, to));
        std::vector<cv::Point2d> grid, seen;
        for (const Fiducial& f : kFiducials) {
            const cv::Point2d centre(f.x + kFiducialSize / 2.0, kDotsHigh - f.y - kFiducialSize / 2.0);
            const cv::Point2d expected = apply(first, centre);
            // A fiducial that a faulty line cut in parts is its parts together.
            double sx = 0, sy = 0, s = 0;
            for (const Blob& b : blobs)
                if (cv::norm(b.centre - expected) <= kFiducialReach * pitch) {
                    sx += b.weight * b.centre.x;
                    sy += b.weight * b.centre.y;
                    s += b.weight;
                }
            if (s < 0.2 * fiducialArea) continue;
            grid.push_back(centre);
            seen.push_back({sx / s, sy / s});
        }
        FiducialFit fit;
        fit.found = grid.size();
        std::vector<bool> inliers;
        if (fitMapping(grid, seen, off.size(), kInlierPitches * pitch, fit.mapping, inliers)) {
            fit.inliers = std::size_t(std::count(inliers.begin(), inliers.end(), true));
            fit.ok = fit.inliers >= kMinFiducials;
            double sum = 0;
            for (std::size_t i = 0; i < grid.size(); ++i)
                if (inliers[i]) sum += std::pow(cv::norm(fit.mapping.pixelOf(grid[i]) - seen[i]), 2);
            fit.mismatch = std::sqrt(sum / double(std::max<std::size_t>(fit.inliers, 1)));
        }
        if (fit.ok > best.ok || (fit.ok == best.ok && std::max(fit.inliers, fit.found) > std::max(best.inliers, best.found)))
            best = fit;
    }
    return best;
}

}  // namespace kelvo_check::camera
