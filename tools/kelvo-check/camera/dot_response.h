// How each dot's level in a photo follows from what the dots show.  The
// lens's blur and the sampling spread a dot's darkness onto its
// neighbours, so a dot's level is
//
//     level(n) = unlit(n) - contrast(n) * sum over k of kernel(k) * shown(n + k)
//
// with `shown` 0 for a dot that shows light and 1 for one that shows dark
// (a faint dot less), `kernel` the share of each neighbour's darkness (5 x 5
// dots, summing to 1), and `unlit` and `contrast` the dot's own flat field:
// what vignetting, an uneven light and glare make of it.  Dots beyond the
// grid's edges are bare glass and never dark.
//
// Levels are CV_32F, kDotsHigh x kDotsWide, row 0 the top row of dots.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_DOT_RESPONSE_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_DOT_RESPONSE_H

#include "tools/kelvo-check/camera/dot_grid.h"

#include <opencv2/core.hpp>

namespace kelvo_check::camera {

inline constexpr int kKernelRadius = 2;
inline constexpr int kKernelSide = 2 * kKernelRadius + 1;

// Calls reach(row, column, weight) for each level within the grid that the
// dot at (r, c) darkens, and by how much of its darkness: the level at
// (r - i + R, c - j + R) through kernel(i, j).
template <typename Reach>
void forEachReached(const cv::Mat& kernel, int r, int c, Reach reach) {
    for (int i = 0; i < kKernelSide; ++i) {
        const int rr = r - i + kKernelRadius;
        if (rr < 0 || rr >= kDotsHigh) continue;
        for (int j = 0; j < kKernelSide; ++j) {
            const int cc = c - j + kKernelRadius;
            if (cc >= 0 && cc < kDotsWide) reach(rr, cc, kernel.at<float>(i, j));
        }
    }
}

// A screen as the levels' layout has it: 1 where a dot is set.
cv::Mat screenDots(const sim::display::Framebuffer& screen);

// The darkness each dot's level shows, its neighbours' included.
cv::Mat spread(const cv::Mat& shown, const cv::Mat& kernel);

// The kernel from a photo of a known screen: `darkness` is each dot's
// darkness in it ((unlit - level) / contrast), `shown` the screen; only dots
// whose whole neighbourhood is in `usable` (CV_8U) and inside the grid are
// taken.  Empty when the screen tells too little.
cv::Mat fitKernel(const cv::Mat& darkness, const cv::Mat& shown, const cv::Mat& usable);

// What each dot itself showed, given the darkness seen and the kernel:
// the dots' own darkness from 0 to 1, drawn towards `prior` where the
// photo says little (a least-squares fit within those bounds).
cv::Mat unspread(const cv::Mat& darkness, const cv::Mat& kernel, const cv::Mat& prior);

// A smooth surface through `values` where `use` is set (CV_8U), fitted so
// that a minority of wild values (faulty dots, a faint area) does not bend
// it: a cubic in u and v.
cv::Mat smoothSurface(const cv::Mat& values, const cv::Mat& use);

}  // namespace kelvo_check::camera

#endif
