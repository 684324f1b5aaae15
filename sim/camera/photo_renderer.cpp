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

// The weights of the cells that [u - h, u + h] overlaps along one axis,
// each the share of the footprint on that cell's dot (which spans
// [gap, 1 - gap] of its cell).  A footprint below a pitch wide (more than
// one camera pixel per dot) meets at most three cells; a wider one is cut
// to those three, which only ever happens far below any usable scale.
struct AxisCells {
    int first = 0, count = 0;
    float weight[3];

    void cover(double u, double h, double gap, int cells) {
        const int centre = int(std::floor(u));
        const double scale = 1.0 / (2 * h);
        first = std::max(centre - 1, 0);
        count = std::min(centre + 1, cells - 1) - first + 1;
        for (int k = 0; k < count; ++k) {
            const int i = first + k;
            weight[k] = float(std::max(0.0, std::min(u + h, i + 1 - gap) - std::max(u - h, i + gap)) * scale);
        }
    }
};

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

}  // namespace

cv::Mat PhotoRenderer::scene(const Framebuffer& face) const {
    const int width = settings_.width, height = settings_.height;
    const Optics& optics = settings_.optics;
    std::vector<cv::Vec3f> dots;
    dotColours(face, dots);

    const cv::Vec3f glass = bgr(display::kLcdBackground), bezel = bgr(kBezel), surround = bgr(kSurround);
    const double margin = geometry_.glassMargin(), outer = margin + geometry_.bezelWidth();
    const double gap = (1.0 - settings_.panel.dotFill) / 2.0;
    const cv::Matx33d& m = geometry_.toPanel_;
    const bool straight = geometry_.distortion() == 0.0;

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

    // What the pixel at (px, py) sees of the panel, before the light.
    auto seen = [&](int px, int py) -> cv::Vec3f {
        double x = px, y = py;
        if (!straight) {
            const cv::Point2d ideal = geometry_.undistort({x, y});
            x = ideal.x;
            y = ideal.y;
        }
        const double w = m(2, 0) * x + m(2, 1) * y + m(2, 2);
        if (w <= 0) return surround;  // the ray misses the panel's plane in front of the lens
        const double inv = 1.0 / w;
        const double u = (m(0, 0) * x + m(0, 1) * y + m(0, 2)) * inv;
        const double v = (m(1, 0) * x + m(1, 1) * y + m(1, 2)) * inv;
        // The footprint: half the pixel's extent on the plane, each way.
        const double hu =
            std::max(1e-6, 0.5 * inv * (std::abs(m(0, 0) - u * m(2, 0)) + std::abs(m(0, 1) - u * m(2, 1))));
        const double hv =
            std::max(1e-6, 0.5 * inv * (std::abs(m(1, 0) - v * m(2, 0)) + std::abs(m(1, 1) - v * m(2, 1))));
        if (u + hu <= -outer || u - hu >= kGridWidth + outer || v + hv <= -outer || v - hv >= kGridHeight + outer)
            return surround;
        cv::Vec3f colour = glass;
        if (u - hu < -margin || u + hu > kGridWidth + margin || v - hv < -margin || v + hv > kGridHeight + margin) {
            const double inBezel = share(u, hu, -outer, kGridWidth + outer) * share(v, hv, -outer, kGridHeight + outer);
            const double inGlass =
                share(u, hu, -margin, kGridWidth + margin) * share(v, hv, -margin, kGridHeight + margin);
            colour = surround * float(1 - inBezel) + bezel * float(inBezel - inGlass) + glass * float(inGlass);
        }
        if (u + hu <= 0 || u - hu >= kGridWidth || v + hv <= 0 || v - hv >= kGridHeight) return colour;
        AxisCells across, down;
        across.cover(u, hu, gap, kGridWidth);
        down.cover(v, hv, gap, kGridHeight);
        for (int j = 0; j < down.count; ++j) {
            if (down.weight[j] <= 0) continue;
            const cv::Vec3f* row = &dots[std::size_t((down.first + j) * kGridWidth + across.first)];
            for (int i = 0; i < across.count; ++i)
                if (across.weight[i] > 0) colour += row[i] * (across.weight[i] * down.weight[j]);
        }
        return colour;
    };

    const auto spans = panelSpans(geometry_, width, height, outer);
    cv::Mat image(height, width, CV_8UC3);
    cv::parallel_for_(
        cv::Range(0, height),
        [&](const cv::Range& stripe) {
            for (int py = stripe.start; py < stripe.end; ++py) {
                auto* out = image.ptr<cv::Vec3b>(py);
                const LightTerms& row = rows[std::size_t(py)];
                const auto [from, to] = spans[std::size_t(py)];
                for (int px = 0; px < width; ++px) {
                    const cv::Vec3f colour = px >= from && px < to ? seen(px, py) : surround;
                    const LightTerms& column = columns[std::size_t(px)];
                    const float lit = std::max(0.0f, exposure * (1.0f - column.vignette - row.vignette) *
                                                         (1.0f - gradientHalf - column.gradient - row.gradient));
                    const float shine = column.glare * row.glare;
                    out[px] = cv::Vec3b(cv::saturate_cast<uint8_t>(colour[0] * lit + shine),
                                        cv::saturate_cast<uint8_t>(colour[1] * lit + shine),
                                        cv::saturate_cast<uint8_t>(colour[2] * lit + shine));
                }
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
