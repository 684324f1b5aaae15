/*
 * Fits and applies a mapping from grid positions, in dot pitches, to photo pixels: a homography
 * into a straight picture, then a radial bend about a centre. fitMapping() tries a few bends, each
 * with a robust homography, then narrows the bend by a golden-section search on the pairs the best
 * one kept. Errors are measured after the bend, so `inlierPixels` and the rms are in photo pixels
 * whatever the bend is.
 */
#include "tools/kelvo-check/camera/grid_mapping.h"

#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>

namespace kelvo_check::camera {
namespace {

constexpr int kStraightenSteps = 12;
// The bends tried first, and how finely the best is then looked for.
constexpr double kBends[] = {0.0, -0.03, 0.03, -0.08, 0.08, -0.15, 0.15, -0.25, 0.25};
constexpr double kBendTolerance = 1e-4;

cv::Point2d apply(const cv::Matx33d& h, cv::Point2d p) {
    const double w = h(2, 0) * p.x + h(2, 1) * p.y + h(2, 2);
    return {(h(0, 0) * p.x + h(0, 1) * p.y + h(0, 2)) / w, (h(1, 0) * p.x + h(1, 1) * p.y + h(1, 2)) / w};
}

// As constructed it stands for a failed fit: no pairs and an infinite error, which no comparison
// in fitMapping() prefers.
struct Trial {
    cv::Matx33d h;
    std::vector<bool> inliers;
    std::size_t kept = 0;
    double rms = HUGE_VAL;
};

double rmsOn(const cv::Matx33d& h, const LensBend& lens, const std::vector<cv::Point2d>& grid,
             const std::vector<cv::Point2d>& pixels, const std::vector<bool>& use) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        if (!use[i]) continue;
        const cv::Point2d d = lens.bend(apply(h, grid[i])) - pixels[i];
        sum += d.dot(d);
        ++n;
    }
    return n ? std::sqrt(sum / double(n)) : HUGE_VAL;
}

// The homography for one bend: the pairs straightened, then a robust fit.
Trial tryBend(const LensBend& lens, const std::vector<cv::Point2d>& grid, const std::vector<cv::Point2d>& pixels,
              double inlierPixels, const std::vector<bool>* keep) {
    Trial t;
    std::vector<cv::Point2d> straight;
    for (const cv::Point2d& p : pixels) straight.push_back(lens.straighten(p));
    cv::Mat h;
    // With `keep` the pairs are already chosen and a plain least-squares fit on them will do.
    // Without it LMEDS finds a start that holds while fewer than half of the pairs are wrong, and
    // needs no threshold.
    if (keep) {
        std::vector<cv::Point2d> g, s;
        for (std::size_t i = 0; i < grid.size(); ++i)
            if ((*keep)[i]) {
                g.push_back(grid[i]);
                s.push_back(straight[i]);
            }
        if (g.size() >= 4) h = cv::findHomography(g, s, 0);
    } else {
        h = cv::findHomography(grid, straight, cv::LMEDS);
    }
    if (h.empty()) return t;
    t.h = cv::Matx33d(h);
    // Refined by least squares on the pairs it keeps.
    for (int round = 0; round < 3; ++round) {
        // Each round chooses its pairs afresh with the homography so far, so a pair lost in one
        // round can return in the next, though never one outside `keep`.
        t.inliers.assign(grid.size(), false);
        std::vector<cv::Point2d> g, s;
        for (std::size_t i = 0; i < grid.size(); ++i) {
            t.inliers[i] = cv::norm(lens.bend(apply(t.h, grid[i])) - pixels[i]) <= inlierPixels;
            if (keep && !(*keep)[i]) t.inliers[i] = false;
            if (t.inliers[i]) {
                g.push_back(grid[i]);
                s.push_back(straight[i]);
            }
        }
        // A homography has eight unknowns and each pair gives two equations, so fewer than four
        // pairs fail the whole trial.
        if (g.size() < 4) return Trial{};
        cv::Mat refined = cv::findHomography(g, s, 0);
        if (refined.empty()) break;
        t.h = cv::Matx33d(refined);
    }
    t.kept = std::size_t(std::count(t.inliers.begin(), t.inliers.end(), true));
    t.rms = rmsOn(t.h, lens, grid, pixels, t.inliers);
    return t;
}

}  // namespace

cv::Point2d LensBend::bend(cv::Point2d straight) const {
    if (k == 0) return straight;
    const cv::Point2d n = (straight - centre) / scale;
    // The shift grows with the cube of the distance from the centre: with k = 0.08 a point at
    // distance `scale` moves out to 1.08 of it, one at half that distance to only 1.02 times its
    // own.
    return centre + n * (1.0 + k * n.dot(n)) * scale;
}

cv::Point2d LensBend::straighten(cv::Point2d seen) const {
    if (k == 0) return seen;
    const cv::Point2d d = (seen - centre) / scale;
    cv::Point2d n = d;
    // Solves bend() backwards by repeated substitution, starting from the seen point. For k = 0.08
    // and a seen distance of 1.08 it gives 0.988, 1.002, 0.9997 and so on towards 1.
    for (int i = 0; i < kStraightenSteps; ++i) n = d / (1.0 + k * n.dot(n));
    return centre + n * scale;
}

cv::Point2d GridMapping::pixelOf(cv::Point2d grid) const { return lens_.bend(apply(h_, grid)); }

double GridMapping::pixelsPerDot(cv::Point2d grid) const {
    const cv::Point2d l = pixelOf(grid - cv::Point2d(0.5, 0)), r = pixelOf(grid + cv::Point2d(0.5, 0));
    const cv::Point2d t = pixelOf(grid - cv::Point2d(0, 0.5)), b = pixelOf(grid + cv::Point2d(0, 0.5));
    const cv::Point2d du = r - l, dv = b - t;
    // The two centre lines of the dot's cell span a parallelogram; the root of its area is the
    // side of an equal square. Lines of 10 and 8.1 pixels at right angles give 9. The absolute
    // value allows for a mirrored grid.
    return std::sqrt(std::abs(du.x * dv.y - du.y * dv.x));
}

bool fitMapping(const std::vector<cv::Point2d>& grid, const std::vector<cv::Point2d>& pixels, cv::Size picture,
                double inlierPixels, GridMapping& mapping, std::vector<bool>& inliers) {
    // On each false return the inliers are all false and `mapping` is untouched.
    inliers.assign(grid.size(), false);
    if (grid.size() < 4 || grid.size() != pixels.size()) return false;
    // The bend that keeps the most pairs, the closest fit among equals.
    Trial best;
    double bestK = 0;
    for (double k : kBends) {
        Trial t = tryBend(LensBend::none(picture, k), grid, pixels, inlierPixels, nullptr);
        // Strict comparisons let the earlier bend win a full tie, and kBends begins with no bend
        // at all.
        if (t.kept > best.kept || (t.kept == best.kept && t.rms < best.rms)) {
            best = t;
            bestK = k;
        }
    }
    if (best.kept < 4) return false;
    // Then the bend itself, finely, on those pairs.
    const std::vector<bool> keep = best.inliers;
    const auto cost = [&](double k) {
        const LensBend lens = LensBend::none(picture, k);
        // The infinite limit stops the trial from dropping pairs, so the costs of different bends
        // are compared over the same set. With a real limit a bend could look better by losing its
        // worst pairs.
        const Trial t = tryBend(lens, grid, pixels, HUGE_VAL, &keep);
        return t.kept >= 4 ? rmsOn(t.h, lens, grid, pixels, keep) : HUGE_VAL;
    };
    // The search reaches 0.05 to either side of the coarse bend, so the result stays within about
    // -0.3 to 0.3.
    double lo = bestK - 0.05, hi = bestK + 0.05;
    const double golden = (std::sqrt(5.0) - 1) / 2;
    double a = hi - golden * (hi - lo), b = lo + golden * (hi - lo);
    double fa = cost(a), fb = cost(b);
    // Each pass keeps 0.618 of the interval and reuses one of the two costs, so it needs one new
    // fit: from 0.1 down to the tolerance takes 15 passes.
    while (hi - lo > kBendTolerance) {
        if (fa < fb) {
            hi = b;
            b = a;
            fb = fa;
            a = hi - golden * (hi - lo);
            fa = cost(a);
        } else {
            lo = a;
            a = b;
            fa = fb;
            b = lo + golden * (hi - lo);
            fb = cost(b);
        }
    }
    const double k = (lo + hi) / 2;
    const LensBend lens = LensBend::none(picture, k);
    // Fitted again on all pairs with the real limit, so that pairs the coarse bend lost can come
    // back. If the finer bend keeps fewer than the coarse one did, the coarse fit is used, with
    // its own bend and inliers.
    Trial fitted = tryBend(lens, grid, pixels, inlierPixels, nullptr);
    if (fitted.kept >= best.kept) {
        mapping = GridMapping(fitted.h, lens);
    } else {
        fitted = best;
        mapping = GridMapping(best.h, LensBend::none(picture, bestK));
    }
    inliers = fitted.inliers;
    return true;
}

}  // namespace kelvo_check::camera
