/*
 * Models a photo's darkness as the dots' own states spread onto their neighbours by a small
 * kernel, and works that model in both directions. fitKernel() estimates the kernel from a known
 * screen, spread() applies it, and unspread() recovers each dot's own state from the darkness.
 * smoothSurface() separately fits a slowly varying surface that ignores outliers. The dot grids
 * are float matrices with row 0 at the top of the screen, the same order as dotIndex().
 * fitKernel() returns an empty matrix when it has no answer, so test for that before using the
 * kernel.
 */
#include "tools/kelvo-check/camera/dot_response.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelvo_check::camera {
namespace {

constexpr int kUnspreadSweeps = 40;
// How strongly the fit is drawn towards the prior, against the kernel's
// own weight.
constexpr double kPriorPull = 0.02;

}  // namespace

// Matrix rows run from the top and display rows from the bottom, hence the flip: row 0 reads y =
// kDotsHigh - 1.
cv::Mat screenDots(const sim::display::Framebuffer& screen) {
    cv::Mat out(kDotsHigh, kDotsWide, CV_32F);
    for (int r = 0; r < kDotsHigh; ++r) {
        float* row = out.ptr<float>(r);
        for (int x = 0; x < kDotsWide; ++x) row[x] = screen.pixel(x, kDotsHigh - 1 - r) ? 1.0f : 0.0f;
    }
    return out;
}

// filter2D does not mirror the kernel, which matches how fitKernel() lays out its unknowns. The
// constant border makes everything beyond the panel's edge count as unset.
cv::Mat spread(const cv::Mat& shown, const cv::Mat& kernel) {
    cv::Mat out;
    cv::filter2D(shown, out, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
    return out;
}

// Least squares with one equation per usable dot: the shown neighbourhood times the unknown kernel
// equals the measured darkness. The unknowns run row by row, so the solution reshapes straight
// into the kernel.
cv::Mat fitKernel(const cv::Mat& darkness, const cv::Mat& shown, const cv::Mat& usable) {
    // A neighbourhood is usable when every dot in it is.
    cv::Mat clean;
    cv::erode(usable, clean, cv::getStructuringElement(cv::MORPH_RECT, {kKernelSide, kKernelSide}), cv::Point(-1, -1),
              1, cv::BORDER_CONSTANT, cv::Scalar(0));
    constexpr int kUnknowns = kKernelSide * kKernelSide;
    std::vector<float> rows, rhs;
    int informative = 0;
    for (int r = kKernelRadius; r < kDotsHigh - kKernelRadius; ++r)
        for (int c = kKernelRadius; c < kDotsWide - kKernelRadius; ++c) {
            if (!clean.at<uint8_t>(r, c)) continue;
            double any = 0;
            for (int i = 0; i < kKernelSide; ++i)
                for (int j = 0; j < kKernelSide; ++j) any += shown.at<float>(r + i - kKernelRadius, c + j - kKernelRadius);
            // Dots far from anything shown say only that the kernel is
            // small far out; a few of them suffice.
            if (any == 0 && (r * 7 + c * 3) % 23 != 0) continue;
            // A neighbourhood that is entirely off or entirely on tells nothing about the kernel's
            // shape, so only mixed ones count towards the minimum of four per unknown.
            informative += any > 0 && any < kUnknowns;
            for (int i = 0; i < kKernelSide; ++i)
                for (int j = 0; j < kKernelSide; ++j) rows.push_back(shown.at<float>(r + i - kKernelRadius, c + j - kKernelRadius));
            rhs.push_back(darkness.at<float>(r, c));
        }
    if (informative < 4 * kUnknowns) return {};
    // The kernel sums to 1: one more row, weighed as many.
    const float weight = std::sqrt(float(rhs.size()));
    // The weight is squared in the fit, so this row counts as much as all the others together.
    // With 400 equations it is 20, and a sum of 1.05 costs 20² x 0.05² = 1, as much as an error of
    // 0.05 in each of the 400.
    for (int k = 0; k < kUnknowns; ++k) rows.push_back(weight);
    rhs.push_back(weight);
    // These matrices use the vectors' memory without copying, so the vectors must not grow or go
    // away before the solve.
    const cv::Mat a(int(rhs.size()), kUnknowns, CV_32F, rows.data());
    const cv::Mat b(int(rhs.size()), 1, CV_32F, rhs.data());
    cv::Mat w;
    if (!cv::solve(a, b, w, cv::DECOMP_SVD)) return {};
    return w.reshape(1, kKernelSide).clone();
}

// Minimises the squared mismatch plus a weak pull towards the prior, one dot at a time, holding
// each between 0 and 1. The pull settles dots that the darkness alone leaves undecided.
cv::Mat unspread(const cv::Mat& darkness, const cv::Mat& kernel, const cv::Mat& prior) {
    cv::Mat s = prior.clone();
    // The mismatch of the fit so far, dot by dot.
    cv::Mat e = spread(s, kernel) - darkness;
    double squares = 0;
    for (int i = 0; i < kKernelSide; ++i)
        for (int j = 0; j < kKernelSide; ++j) squares += double(kernel.at<float>(i, j)) * kernel.at<float>(i, j);
    const double pull = kPriorPull * squares;
    for (int sweep = 0; sweep < kUnspreadSweeps; ++sweep) {
        double moved = 0;
        for (int r = 0; r < kDotsHigh; ++r)
            for (int c = 0; c < kDotsWide; ++c) {
                double g = 0, h = 0;
                forEachReached(kernel, r, c, [&](int rr, int cc, float k) {
                    g += double(k) * e.at<float>(rr, cc);
                    h += double(k) * k;
                });
                float& own = s.at<float>(r, c);
                g += pull * (own - prior.at<float>(r, c));
                h += pull;
                // The exact minimum for this dot with the others held still. With own and prior
                // both 0.2, a kernel whose squares sum to 0.5 gives h = 0.51 away from the edges;
                // g = -0.204 then moves the dot to 0.6.
                const float next = float(std::clamp(own - g / h, 0.0, 1.0));
                const float step = next - own;
                if (step == 0) continue;
                own = next;
                moved = std::max(moved, double(std::abs(step)));
                // The mismatch is updated at once, so the next dot already takes this change into
                // account; otherwise neighbours would correct the same error twice.
                forEachReached(kernel, r, c, [&](int rr, int cc, float k) { e.at<float>(rr, cc) += k * step; });
            }
        if (moved < 1e-3) break;
    }
    return s;
}

// Fits a cubic surface up to four times, leaving outliers out of the next fit. The result covers
// every position, including those `use` excludes. With fewer than 40 usable values from the start
// it is all zero; if a later round runs short, the previous fit stands.
cv::Mat smoothSurface(const cv::Mat& values, const cv::Mat& use) {
    // Terms u^a v^b with a + b <= 3, on u and v scaled to about [-1, 1].
    constexpr int kTerms = 10;
    const auto terms = [](double u, double v, float* t) {
        int k = 0;
        for (int a = 0; a <= 3; ++a)
            for (int b = 0; b + a <= 3; ++b) t[k++] = float(std::pow(u, a) * std::pow(v, b));
    };
    cv::Mat keep = use.clone();
    cv::Mat fitted(values.size(), CV_32F, cv::Scalar(0));
    for (int round = 0; round < 4; ++round) {
        std::vector<float> rows, rhs;
        for (int r = 0; r < values.rows; ++r)
            for (int c = 0; c < values.cols; ++c) {
                if (!keep.at<uint8_t>(r, c)) continue;
                float t[kTerms];
                terms(2.0 * c / values.cols - 1, 2.0 * r / values.rows - 1, t);
                rows.insert(rows.end(), t, t + kTerms);
                rhs.push_back(values.at<float>(r, c));
            }
        if (rhs.size() < 4 * kTerms) break;
        const cv::Mat a(int(rhs.size()), kTerms, CV_32F, rows.data());
        const cv::Mat b(int(rhs.size()), 1, CV_32F, rhs.data());
        cv::Mat coef;
        if (!cv::solve(a, b, coef, cv::DECOMP_QR)) break;
        std::vector<float> misfit;
        for (int r = 0; r < values.rows; ++r)
            for (int c = 0; c < values.cols; ++c) {
                float t[kTerms];
                terms(2.0 * c / values.cols - 1, 2.0 * r / values.rows - 1, t);
                double f = 0;
                for (int k = 0; k < kTerms; ++k) f += t[k] * coef.at<float>(k);
                fitted.at<float>(r, c) = float(f);
                if (use.at<uint8_t>(r, c)) misfit.push_back(std::abs(values.at<float>(r, c) - float(f)));
            }
        // What lies beyond three times the typical misfit is a fault's.
        std::nth_element(misfit.begin(), misfit.begin() + long(misfit.size() / 2), misfit.end());
        // 1.4826 turns a median misfit into a standard deviation for normally distributed noise. A
        // median of 0.01 gives a bound of about 0.044. The floor keeps a nearly perfect fit from
        // rejecting values over rounding errors.
        const float bound = std::max(3.0f * 1.4826f * misfit[misfit.size() / 2], 1e-3f);
        // Rebuilt from `use` rather than narrowed from the last round, so a value dropped because
        // of a poor early fit can come back.
        for (int r = 0; r < values.rows; ++r)
            for (int c = 0; c < values.cols; ++c)
                keep.at<uint8_t>(r, c) = use.at<uint8_t>(r, c) && std::abs(values.at<float>(r, c) - fitted.at<float>(r, c)) <= bound;
    }
    return fitted;
}

}  // namespace kelvo_check::camera
