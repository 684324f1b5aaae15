/*
 * Turns a grid mapping into tables of photo coordinates and reads grey values through them. The
 * constructor does the geometry once; sample() then remaps only the cropped region and averages
 * each dot's points, while rectify() builds its own map on each call. Ask inView() before
 * sample(): when a point comes too near the photo's edge, the region and the maps stay empty.
 */
#include "tools/kelvo-check/camera/dot_sampler.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace kelvo_check::camera {
namespace {

cv::Mat grey(const cv::Mat& photo) {
    if (photo.channels() == 1) return photo;
    cv::Mat out;
    cv::cvtColor(photo, out, photo.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    return out;
}

// Where each of `scale` x `scale` points per dot lies, at `offset(i)`
// pitches from its cell's left or top edge.
template <typename Offset>
void mapPoints(const GridMapping& mapping, int scale, Offset offset, cv::Mat& mapX, cv::Mat& mapY) {
    mapX.create(kDotsHigh * scale, kDotsWide * scale, CV_32F);
    mapY.create(mapX.size(), CV_32F);
    for (int r = 0; r < mapX.rows; ++r) {
        const double v = r / scale + offset(r % scale);
        float* px = mapX.ptr<float>(r);
        float* py = mapY.ptr<float>(r);
        for (int c = 0; c < mapX.cols; ++c) {
            const cv::Point2d p = mapping.pixelOf({c / scale + offset(c % scale), v});
            px[c] = float(p.x);
            py[c] = float(p.y);
        }
    }
}

}  // namespace

DotSampler::DotSampler(const GridMapping& mapping, cv::Size photoSize, int pointsPerDot, double spread)
    : points_(pointsPerDot) {
    cv::Mat mapX, mapY;
    // With 3 points and a spread of 0.6 the offsets are 0.3, 0.5 and 0.7 of a pitch.
    mapPoints(mapping, points_, [&](int i) { return 0.5 + spread * ((i + 0.5) / points_ - 0.5); }, mapX, mapY);
    double x0, x1, y0, y1;
    cv::minMaxLoc(mapX, &x0, &x1);
    cv::minMaxLoc(mapY, &y0, &y1);
    if (x0 < 1 || y0 < 1 || x1 > photoSize.width - 2 || y1 > photoSize.height - 2) return;
    region_ = cv::Rect(cv::Point(int(x0) - 1, int(y0) - 1), cv::Point(int(std::ceil(x1)) + 2, int(std::ceil(y1)) + 2)) &
              cv::Rect(0, 0, photoSize.width, photoSize.height);
    // The maps count from the region's corner because sample() hands remap() the crop, not the
    // photo.
    mapX -= region_.x;
    mapY -= region_.y;
    cv::convertMaps(mapX, mapY, map1_, map2_, CV_16SC2);
}

cv::Mat DotSampler::sample(const cv::Mat& photo) const {
    cv::Mat points, levels;
    cv::remap(grey(photo(region_)), points, map1_, map2_, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    points.convertTo(points, CV_32F);
    // Shrinking by a whole factor with INTER_AREA gives the plain mean of each dot's points; they
    // are floats by now, so the mean keeps its fraction.
    cv::resize(points, levels, cv::Size(kDotsWide, kDotsHigh), 0, 0, cv::INTER_AREA);
    return levels;
}

cv::Mat rectify(const cv::Mat& photo, const GridMapping& mapping, int scale) {
    cv::Mat mapX, mapY, out;
    mapPoints(mapping, scale, [&](int i) { return (i + 0.5) / scale; }, mapX, mapY);
    // What lies outside the photo comes out black, so the grid need not be wholly in view here.
    cv::remap(grey(photo), out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    return out;
}

}  // namespace kelvo_check::camera
