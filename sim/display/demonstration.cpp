/*
 * Lays the picture out in fixed pixel coordinates, clearing first and then painting only in Set
 * mode, so strokes that cross stay lit in whatever order they are drawn.
 */
#include "sim/display/demonstration.h"

#include "sim/display/painter.h"

#include <cmath>
#include <numbers>

namespace sim::display {
namespace {

constexpr int kRight = Framebuffer::kWidth - 1;
constexpr int kTop = Framebuffer::kHeight - 1;

constexpr int kTitleFont = 8;     // 8x16 bold
constexpr int kCaptionFont = 0;   // 8x8
constexpr Point kTitleAt{12, 26};
constexpr Point kCaptionAt{12, 10};
constexpr int kSeparatorX = 110;

constexpr int kWaveLeft = 116;
constexpr int kWaveRight = 232;
constexpr int kWaveAxisY = 32;
constexpr int kWaveAmplitude = 24;
constexpr int kWaveDashLength = 3;

void drawSineWave(Painter& p) {
    // Dashes are 3 pixels on and 3 off: they start at 116, 122 and so on up to 230, whose end,
    // 232, is exactly kWaveRight.
    for (int x = kWaveLeft; x <= kWaveRight; x += 2 * kWaveDashLength)
        p.line({x, kWaveAxisY}, {x + kWaveDashLength - 1, kWaveAxisY});
    const double span = kWaveRight - kWaveLeft;
    Point previous{kWaveLeft, kWaveAxisY};
    for (int x = kWaveLeft + 1; x <= kWaveRight; ++x) {
        // One full period spans the 116 pixels: x = 145 is a quarter of the way, so the sine is 1
        // and y = 32 + 24 = 56.
        const double phase = 2 * std::numbers::pi * (x - kWaveLeft) / span;
        const Point next{x, kWaveAxisY + int(std::lround(kWaveAmplitude * std::sin(phase)))};
        p.line(previous, next, true);
        previous = next;
    }
}

}  // namespace

void drawDemonstration(Framebuffer& fb) {
    fb.clearAll();
    Painter p(fb, WriteMode::Set);
    p.rectOutline({0, 0}, {kRight, kTop});
    p.rectOutline({2, 2}, {kRight - 2, kTop - 2});
    p.line({kSeparatorX, 2}, {kSeparatorX, kTop - 2});
    p.text(*fontByNumber(kTitleFont), "KELVO", kTitleAt, 2, 2);
    p.text(*fontByNumber(kCaptionFont), "240 x 64", kCaptionAt);
    drawSineWave(p);
}

}  // namespace sim::display
