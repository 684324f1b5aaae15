// Each pixel of the photo looks back through the lens onto the panel's
// plane and averages what its footprint covers there: the dot cells it
// overlaps (each a square of dotFill pitches in the middle of its cell),
// the bare glass between them, the glass's edge, the bezel and what lies
// beyond.  The averaging is exact for the footprint's bounding box on the
// plane, so a dot's edge or a gap of a tenth of a pixel still shows as the
// share of light it takes.  Then the light (vignetting, gradient, glare),
// the lens's blur, and per frame the sensor's noise and the JPEG.
#include "sim/camera/photo_renderer.h"

#include "sim/camera/jpeg_codec.h"
#include "sim/display/png_writer.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace sim::camera {
namespace {

using display::Rgb;

constexpr double kPi = 3.14159265358979323846;
constexpr int kGridWidth = Framebuffer::kWidth;
constexpr int kGridHeight = Framebuffer::kHeight;

// What lies around the glass: a dark bezel, and the station's enclosure
// beyond it, dimly lit.
constexpr Rgb kBezel{0x1A, 0x1A, 0x1D};
constexpr Rgb kSurround{0x3C, 0x3E, 0x3A};
// How much of an unlit dot's difference from the glass a dark dot of full
// contrast covers: the dot colours are the panel's own (png_writer.h).
constexpr double kSigmaOfSumOfFourBytes = 147.8;  // sqrt(4 * (256^2 - 1) / 12)
// Rows per stripe of the parallel loops: large enough that a stripe's
// set-up is nothing, small enough to share a photo among cores.
constexpr int kRowsPerStripe = 16;

cv::Vec3f bgr(Rgb c) { return {float(c.b), float(c.g), float(c.r)}; }

// Steele's SplitMix64: seeds one generator per row and frame.
uint64_t splitMix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Marsaglia's xorshift64*: fast enough to give every pixel its own draw.
struct Xorshift {
    uint64_t state;
    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
};

// A standard normal draw for the panel's own spread (Box-Muller).
double normalDraw(Xorshift& rng) {
    const double a = (double(rng.next() >> 11) + 0.5) / 9007199254740992.0;
    const double b = double(rng.next() >> 11) / 9007199254740992.0;
    return std::sqrt(-2.0 * std::log(a)) * std::cos(2.0 * kPi * b);
}

// std::floor is a call into libm on a processor that may lack SSE4.1.
inline int floorOf(double x) {
    const int i = int(x);
    return i - (x < i);
}

double overlap(double a0, double a1, double b0, double b1) { return std::max(0.0, std::min(a1, b1) - std::max(a0, b0)); }

// The share of [u - h, u + h] inside [lo, hi].
double share(double u, double h, double lo, double hi) { return overlap(u - h, u + h, lo, hi) / (2 * h); }

// Seeds that differ for every use of the one seed.
enum class Stream : uint64_t { DotSpread = 1, Noise = 2, Flicker = 3 };
uint64_t streamSeed(uint64_t seed, Stream stream, uint64_t a, uint64_t b = 0) {
    return splitMix(splitMix(splitMix(seed ^ (uint64_t(stream) << 56)) ^ a) ^ b) | 1;
}

}  // namespace

Framebuffer panelFace(const Framebuffer& screen, const display::CursorView& cursor, Nanos now) {
    Framebuffer face = screen;
    display::overlayCursor(face, cursor, display::cursorShownAt(cursor, now));
    return face;
}

PhotoRenderer::PhotoRenderer(const PhotoSettings& settings, const PanelFaults& faults)
    : settings_(settings), geometry_(settings), dotMap_(faults), dotContrast_(kGridWidth * kGridHeight) {
    const PanelLook& panel = settings_.panel;
    Xorshift spread{streamSeed(settings_.seed, Stream::DotSpread, 0)};
    for (int y = 0; y < kGridHeight; ++y)
        for (int x = 0; x < kGridWidth; ++x) {
            const double own = panel.contrast * (1.0 + panel.dotVariation * normalDraw(spread));
            dotContrast_[std::size_t(y * kGridWidth + x)] = float(std::clamp(own * dotMap_.contrast(x, y), 0.0, 1.0));
        }
    // Read noise, and shot noise growing with the light: sigma at level v is
    // noise * sqrt(0.36 + 0.64 v / 128), `noise` at mid-grey.
    for (int v = 0; v < 256; ++v) {
        const double sigma = settings_.optics.noise * std::sqrt(0.36 + 0.64 * v / 128.0);
        noiseScale_[std::size_t(v)] = int32_t(std::lround(sigma / kSigmaOfSumOfFourBytes * 65536.0));
    }
}

DotLevels PhotoRenderer::levels(const Framebuffer& face) const {
    DotLevels out;
    for (int y = 0; y < kGridHeight; ++y)
        for (int x = 0; x < kGridWidth; ++x) {
            const bool dark = dotMap_.dark(x, y, face.pixel(x, y));
            out.dark_[std::size_t(DotLevels::index(x, y))] = dark;
            out.level_[std::size_t(DotLevels::index(x, y))] = dark ? dotContrast_[std::size_t(y * kGridWidth + x)] : 0.0f;
        }
    return out;
}

// Each dot's colour less the glass's, by cell: column x, row from the top.
void PhotoRenderer::dotColours(const Framebuffer& face, std::vector<cv::Vec3f>& colours) const {
    const cv::Vec3f glass = bgr(display::kLcdBackground);
    const cv::Vec3f unlit = bgr(display::kLcdLightDot);
    const cv::Vec3f dark = bgr(display::kLcdDarkDot);
    const DotLevels shown = levels(face);
    colours.resize(std::size_t(kGridWidth * kGridHeight));
    for (int row = 0; row < kGridHeight; ++row)
        for (int x = 0; x < kGridWidth; ++x) {
            const float level = shown.level(x, kGridHeight - 1 - row);
            colours[std::size_t(row * kGridWidth + x)] = unlit + (dark - unlit) * level - glass;
        }
}

namespace {

// The first pixel of each row that may see the panel (its bezel and all),
// and the one after the last: the rest sees only what is around it.  The
// panel's outline, a little larger, is followed in short steps, so the
// lens's distortion curving its edges is no matter; where the outline
// reaches behind the lens, every pixel looks.
std::vector<std::pair<int, int>> panelSpans(const PhotoGeometry& geometry, int width, int height, double outer) {
    constexpr int kStepsPerEdge = 128;
    const double grow = outer + 1.0;
    const double l = -grow, t = -grow, r = kGridWidth + grow, b = kGridHeight + grow;
    std::vector<cv::Point2d> outline;
    const cv::Matx33d& h = geometry.homography();
    for (int edge = 0; edge < 4; ++edge)
        for (int i = 0; i < kStepsPerEdge; ++i) {
            const double f = double(i) / kStepsPerEdge;
            const cv::Point2d p = edge == 0   ? cv::Point2d(l + f * (r - l), t)
                                  : edge == 1 ? cv::Point2d(r, t + f * (b - t))
                                  : edge == 2 ? cv::Point2d(r - f * (r - l), b)
                                              : cv::Point2d(l, b - f * (b - t));
            if (h(2, 0) * p.x + h(2, 1) * p.y + h(2, 2) <= 0)
                return std::vector<std::pair<int, int>>(std::size_t(height), {0, width});
            outline.push_back(geometry.pixelOf(p));
        }
    std::vector<std::pair<int, int>> spans(std::size_t(height), {0, 0});
    for (int y = 0; y < height; ++y) {
        double lo = HUGE_VAL, hi = -HUGE_VAL;
        for (std::size_t i = 0; i < outline.size(); ++i) {
            const cv::Point2d a = outline[i], c = outline[(i + 1) % outline.size()];
            if ((a.y > y) == (c.y > y)) continue;
            const double x = a.x + (y - a.y) * (c.x - a.x) / (c.y - a.y);
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        if (lo <= hi)
            spans[std::size_t(y)] = {int(std::clamp(std::floor(lo) - 1, 0.0, double(width))),
                                     int(std::clamp(std::ceil(hi) + 2, 0.0, double(width)))};
    }
    return spans;
}

// What one pixel sees of the panel, before the light: everything the
// footprint averages, worked out with the plane's constants at hand.
class PanelPainter {
public:
    PanelPainter(const PhotoGeometry& geometry, const cv::Matx33d& toPanel, const std::vector<cv::Vec3f>& dots,
                 double dotFill)
        : geometry_(geometry),
          m_(toPanel),
          dots_(dots.data()),
          margin_(geometry.glassMargin()),
          outer_(geometry.glassMargin() + geometry.bezelWidth()),
          gap_((1.0 - dotFill) / 2.0),
          straight_(geometry.distortion() == 0.0) {}

    const cv::Vec3f& surround() const { return surround_; }

    [[gnu::always_inline]] cv::Vec3f at(double x, double y) const {
        if (!straight_) {
            const cv::Point2d ideal = geometry_.undistort({x, y});
            x = ideal.x;
            y = ideal.y;
        }
        const double w = m_(2, 0) * x + m_(2, 1) * y + m_(2, 2);
        if (w <= 0) return surround_;  // the ray misses the panel's plane in front of the lens
        const double inv = 1.0 / w;
        const double u = (m_(0, 0) * x + m_(0, 1) * y + m_(0, 2)) * inv;
        const double v = (m_(1, 0) * x + m_(1, 1) * y + m_(1, 2)) * inv;
        // The footprint: half the pixel's extent on the plane, each way.
        const double hu =
            std::max(1e-6, 0.5 * inv * (std::abs(m_(0, 0) - u * m_(2, 0)) + std::abs(m_(0, 1) - u * m_(2, 1))));
        const double hv =
            std::max(1e-6, 0.5 * inv * (std::abs(m_(1, 0) - v * m_(2, 0)) + std::abs(m_(1, 1) - v * m_(2, 1))));
        if (u + hu <= -outer_ || u - hu >= kGridWidth + outer_ || v + hv <= -outer_ || v - hv >= kGridHeight + outer_)
            return surround_;
        cv::Vec3f colour = glass_;
        if (u - hu < -margin_ || u + hu > kGridWidth + margin_ || v - hv < -margin_ || v + hv > kGridHeight + margin_)
            colour = rim(u, v, hu, hv);
        if (u + hu <= 0 || u - hu >= kGridWidth || v + hv <= 0 || v - hv >= kGridHeight) return colour;
        if (hu >= 0.5 || hv >= 0.5) return colour + wide(u, v, hu, hv);
        // A footprint narrower than a pitch meets two cells each way at
        // most: their four dots' shares.
        const int i = floorOf(u - hu), j = floorOf(v - hv);
        const double su = 0.5 / hu, sv = 0.5 / hv;
        const float wu0 = i >= 0 ? dotShare(u, hu, su, i) : 0.0f;
        const float wu1 = i + 1 < kGridWidth ? dotShare(u, hu, su, i + 1) : 0.0f;
        const float wv0 = j >= 0 ? dotShare(v, hv, sv, j) : 0.0f;
        const float wv1 = j + 1 < kGridHeight ? dotShare(v, hv, sv, j + 1) : 0.0f;
        const int i0 = std::max(i, 0), i1 = std::min(i + 1, kGridWidth - 1);
        const cv::Vec3f* top = dots_ + std::max(j, 0) * kGridWidth;
        const cv::Vec3f* bottom = dots_ + std::min(j + 1, kGridHeight - 1) * kGridWidth;
        return colour + (top[i0] * wu0 + top[i1] * wu1) * wv0 + (bottom[i0] * wu0 + bottom[i1] * wu1) * wv1;
    }

private:
    // The share of [c - h, c + h] on the dot of cell `cell`; `scale` is 1 / 2h.
    [[gnu::always_inline]] float dotShare(double c, double h, double scale, int cell) const {
        return float(std::max(0.0, std::min(c + h, cell + 1 - gap_) - std::max(c - h, cell + gap_)) * scale);
    }

    // Near the glass's edge: the surround, the bezel and the glass in their shares.
    cv::Vec3f rim(double u, double v, double hu, double hv) const {
        const double inBezel =
            share(u, hu, -outer_, kGridWidth + outer_) * share(v, hv, -outer_, kGridHeight + outer_);
        const double inGlass =
            share(u, hu, -margin_, kGridWidth + margin_) * share(v, hv, -margin_, kGridHeight + margin_);
        return surround_ * float(1 - inBezel) + bezel_ * float(inBezel - inGlass) + glass_ * float(inGlass);
    }

    // A footprint of a pitch or more (under one camera pixel a dot): every
    // cell it meets.
    cv::Vec3f wide(double u, double v, double hu, double hv) const {
        cv::Vec3f sum = {0, 0, 0};
        const int i0 = std::max(0, floorOf(u - hu)), i1 = std::min(kGridWidth - 1, floorOf(u + hu));
        const int j0 = std::max(0, floorOf(v - hv)), j1 = std::min(kGridHeight - 1, floorOf(v + hv));
        for (int j = j0; j <= j1; ++j) {
            const float wv = dotShare(v, hv, 0.5 / hv, j);
            for (int i = i0; i <= i1 && wv > 0; ++i)
                sum += dots_[j * kGridWidth + i] * (dotShare(u, hu, 0.5 / hu, i) * wv);
        }
        return sum;
    }

    const PhotoGeometry& geometry_;
    const cv::Matx33d m_;
    const cv::Vec3f* dots_;
    const double margin_, outer_, gap_;
    const bool straight_;
    const cv::Vec3f glass_ = bgr(display::kLcdBackground), bezel_ = bgr(kBezel), surround_ = bgr(kSurround);
};

}  // namespace

cv::Mat PhotoRenderer::scene(const Framebuffer& face) const {
    const int width = settings_.width, height = settings_.height;
    const Optics& optics = settings_.optics;
    std::vector<cv::Vec3f> dots;
    dotColours(face, dots);
    const PanelPainter painter(geometry_, geometry_.toPanel_, dots, settings_.panel.dotFill);

    // The light: vignetting about the image's centre, a gradient across it,
    // and a reflection (a Gaussian spot).  Each is a sum or a product of a
    // term of the column and one of the row, worked out once.
    const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
    const double corner2 = cx * cx + cy * cy;
    const double angle = optics.gradientAngleDeg * kPi / 180.0;
    const double glareSigma = optics.glareSize * width;
    struct LightTerms {
        float vignette, gradient, glare;
    };
    auto terms = [&](int count, double centre, double towards, double glareAt, double glarePeak) {
        std::vector<LightTerms> t(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const double d = i - centre, g = i - glareAt;
            t[std::size_t(i)] = {float(optics.vignetting * d * d / corner2),
                                 float(optics.gradient * d * towards / std::sqrt(corner2) / 2.0),
                                 float(glarePeak * std::exp(-g * g / (2 * glareSigma * glareSigma)))};
        }
        return t;
    };
    const auto columns = terms(width, cx, std::cos(angle), optics.glareX * (width - 1), 1.0);
    const auto rows = terms(height, cy, std::sin(angle), optics.glareY * (height - 1), optics.glare * 255.0);
    const float exposure = float(optics.exposure), gradientHalf = float(optics.gradient / 2.0);

    const auto spans = panelSpans(geometry_, width, height, geometry_.glassMargin() + geometry_.bezelWidth());
    cv::Mat image(height, width, CV_8UC3);
    cv::parallel_for_(
        cv::Range(0, height),
        [&](const cv::Range& stripe) {
            // One row at a time: what the pixels see, then the light on it
            // with OpenCV's vector arithmetic, rounded and saturated.
            cv::Mat seen(1, width, CV_32FC3, cv::Scalar::all(0)), lit(1, width, CV_32FC3), shine(1, width, CV_32FC3);
            cv::Mat lighted;
            for (int py = stripe.start; py < stripe.end; ++py) {
                const LightTerms& row = rows[std::size_t(py)];
                const auto [from, to] = spans[std::size_t(py)];
                auto* colour = seen.ptr<cv::Vec3f>();
                std::fill(colour, colour + width, painter.surround());
                for (int px = from; px < to; ++px) colour[px] = painter.at(px, py);
                auto* l = lit.ptr<cv::Vec3f>();
                auto* g = shine.ptr<cv::Vec3f>();
                for (int px = 0; px < width; ++px) {
                    const LightTerms& column = columns[std::size_t(px)];
                    const float f = std::max(0.0f, exposure * (1.0f - column.vignette - row.vignette) *
                                                       (1.0f - gradientHalf - column.gradient - row.gradient));
                    const float glare = column.glare * row.glare;
                    l[px] = {f, f, f};
                    g[px] = {glare, glare, glare};
                }
                cv::multiply(seen, lit, lighted);
                lighted += shine;
                cv::Mat out = image.row(py);
                lighted.convertTo(out, CV_8UC3);
            }
        },
        std::max(1, height / kRowsPerStripe));
    if (optics.blur > 0) cv::GaussianBlur(image, image, cv::Size(), optics.blur, optics.blur, cv::BORDER_REPLICATE);
    return image;
}

// The frame's brightness, spread about the scene's by the flicker; then
// every pixel's own draw: the sum of four random bytes, nearly normal,
// scaled by the sigma at its level; one generator per row, seeded by the
// frame.
cv::Mat PhotoRenderer::expose(const cv::Mat& scene, uint64_t frame) const {
    CV_Assert(scene.type() == CV_8UC3);
    Xorshift brightness{streamSeed(settings_.seed, Stream::Flicker, frame)};
    const double factor = std::clamp(1.0 + settings_.optics.flicker * normalDraw(brightness), 0.5, 1.5);
    std::array<uint8_t, 256> level{};
    for (int v = 0; v < 256; ++v) level[std::size_t(v)] = cv::saturate_cast<uint8_t>(v * factor);
    cv::Mat out(scene.size(), CV_8UC3);
    const bool noisy = settings_.optics.noise > 0;
    const int values = scene.cols * 3;
    cv::parallel_for_(
        cv::Range(0, scene.rows),
        [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                const uint8_t* in = scene.ptr<uint8_t>(y);
                uint8_t* to = out.ptr<uint8_t>(y);
                if (!noisy) {
                    for (int i = 0; i < values; ++i) to[i] = level[in[i]];
                    continue;
                }
                Xorshift rng{streamSeed(settings_.seed, Stream::Noise, frame, uint64_t(y))};
                uint64_t bits = 0;
                for (int i = 0; i < values; ++i) {
                    if ((i & 1) == 0) bits = rng.next();
                    const int sum = int(bits & 0xFF) + int(bits >> 8 & 0xFF) + int(bits >> 16 & 0xFF) +
                                    int(bits >> 24 & 0xFF) - 510;
                    bits >>= 32;
                    const uint8_t base = level[in[i]];
                    const int32_t delta = (sum * noiseScale_[base] + (1 << 15)) >> 16;
                    to[i] = cv::saturate_cast<uint8_t>(int(base) + delta);
                }
            }
        },
        std::max(1, scene.rows / kRowsPerStripe));
    return out;
}

std::vector<uint8_t> PhotoRenderer::encode(const cv::Mat& image) const {
    return encodeJpeg(image, settings_.optics.jpegQuality);
}

Photo PhotoRenderer::photograph(const Framebuffer& face, uint64_t frame) const {
    Photo photo;
    photo.jpeg = encode(expose(scene(face), frame));
    photo.image = decodeJpeg(photo.jpeg);
    return photo;
}

}  // namespace sim::camera
