// kelvo-check's camera on synthetic photos of the panel (sim/camera's
// renderer), at 4 to 8 camera pixels per dot with hard optics: blur, noise,
// JPEG at quality 60 to 92, vignetting, an uneven light, glare and a
// brightness that flickers from frame to frame, turned by up to 4 degrees
// and tilted into a keystone.  Each pose is calibrated from its own three
// photos (all off, all on, fiducials), as the check does.
//
//   good pictures      the check's own pictures (every picture step's
//                      expected screen from the built-in display, its cursor
//                      as the panel shows it): any dot said to differ is a
//                      false alarm (goal 0)
//   single-dot errors  the same pictures with one dot changed (every other
//                      one at the edge of a drawing): found when
//                      the camera says that dot differs (goal >= 99.8 %);
//                      named exactly when it says that dot and no other
//   panel faults       a panel with one fault of each class at a random
//                      place: found when the dot map names it there (goal
//                      >= 99 %); good panels must show no fault at all
//   time               judging one 1920x1080 photo on one core (goal <= 30
//                      ms), and decoding its JPEG beside it
//
// The renderer's ground truth (where each dot landed, the panel's own
// faults) only scores; the camera finds the panel by itself.
//
// Usage: camera_check [--photos N] [--threads N] [--seed N] [--show CLASS:CASE]
//   N photos per class (default 500), on N threads (default: up to 8);
//   --show runs one panel fault case again ("dead row:17", as a miss names
//   it) and prints its whole dot map.
#include "sim/camera/photo_renderer.h"
#include "tools/kelvo-check/camera/calibration.h"
#include "tools/kelvo-check/camera/calibration_screens.h"
#include "tools/kelvo-check/camera/picture_judge.h"
#include "tests/check/camera/check_pictures.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace kc = kelvo_check::camera;
using sim::camera::FaultKind;
using sim::camera::PanelFault;
using sim::camera::PanelFaults;
using sim::camera::PhotoRenderer;
using sim::camera::PhotoSettings;
using sim::display::CursorView;
using sim::display::Framebuffer;
using Clock = std::chrono::steady_clock;

constexpr int kPicturesPerPose = 10;

using Picture = kelvo_check::camera::test::CheckPicture;
using kelvo_check::camera::test::checkPictures;

double uniform(std::mt19937_64& rng, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
int uniformInt(std::mt19937_64& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// A hard station photo: any pose and optics within the goals' range, at
// 1920x1080 where the glass fits, else at a larger sensor's size.
PhotoSettings hardSettings(std::mt19937_64& rng) {
    for (;;) {
        PhotoSettings s;
        s.seed = rng();
        s.pose.pixelsPerDot = uniform(rng, 4.0, 8.0);
        s.pose.rotationDeg = uniform(rng, -4.0, 4.0);
        s.pose.tiltXDeg = uniform(rng, -6.0, 6.0);
        s.pose.tiltYDeg = uniform(rng, -6.0, 6.0);
        s.optics.blur = uniform(rng, 0.5, 2.0);
        s.optics.noise = uniform(rng, 1.0, 6.0);
        s.optics.jpegQuality = uniformInt(rng, 60, 92);
        s.optics.vignetting = uniform(rng, 0.1, 0.45);
        s.optics.gradient = uniform(rng, 0.0, 0.25);
        s.optics.gradientAngleDeg = uniform(rng, 0, 360);
        s.optics.glare = uniform(rng, 0.0, 0.25);
        s.optics.flicker = uniform(rng, 0.0, 0.05);
        s.optics.glareX = uniform(rng, 0.2, 0.8);
        s.optics.glareY = uniform(rng, 0.2, 0.8);
        if (s.pose.pixelsPerDot * 262 > 1900) {
            s.width = 2592;
            s.height = 1944;
        }
        const double room = std::min(s.width, s.height) * 0.05;
        s.pose.shiftX = uniform(rng, -room, room);
        s.pose.shiftY = uniform(rng, -room, room);
        if (sim::camera::PhotoGeometry(s).glassInView()) return s;
    }
}

cv::Mat grey(const sim::camera::Photo& photo) {
    cv::Mat out;
    cv::cvtColor(photo.image, out, cv::COLOR_BGR2GRAY);
    return out;
}

// The three calibration photos of `renderer`'s panel, calibrated.
bool calibrate(const PhotoRenderer& renderer, kc::Calibration& cal, std::string& problem) {
    cv::Mat shots[3];
    for (std::size_t i = 0; i < kc::kShots.size(); ++i)
        shots[i] = grey(renderer.photograph(kc::shotScreen(kc::kShots[i]), i + 1));
    return kc::calibrate(shots[0], shots[1], shots[2], cal, problem);
}

// Runs job(i) for i in [0, n) on `threads` threads.
void parallel(int n, int threads, const std::function<void(int)>& job) {
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = next++; i < n; i = next++) job(i);
        });
    for (auto& t : pool) t.join();
}

struct Tally {
    std::mutex lock;
    int tried = 0;
    int found = 0;
    int exact = 0;
    int failedCalibration = 0;
    bool keepAll = false;  // every case's words, not only the misses'
    std::vector<std::string> examples;

    void add(bool f, bool e, const std::string& miss) {
        std::lock_guard hold(lock);
        ++tried;
        found += f;
        exact += e;
        if ((!f || keepAll) && examples.size() < 3) examples.push_back(miss);
    }
};

double percent(int part, int whole) { return whole ? 100.0 * part / whole : 0.0; }

void printExamples(const Tally& t) {
    for (const std::string& e : t.examples) std::printf("    e.g. %s\n", e.c_str());
}

std::string settingsText(const PhotoSettings& s) {
    char text[200];
    std::snprintf(text, sizeof text, "%dx%d %.1f px/dot rot %.1f tilt %.1f,%.1f blur %.2f noise %.1f q%d",
                  s.width, s.height, s.pose.pixelsPerDot, s.pose.rotationDeg, s.pose.tiltXDeg, s.pose.tiltYDeg,
                  s.optics.blur, s.optics.noise, s.optics.jpegQuality);
    return text;
}

kc::Dot randomDot(std::mt19937_64& rng) {
    return {uniformInt(rng, 0, kc::kDotsWide - 1), uniformInt(rng, 0, kc::kDotsHigh - 1)};
}

// A dot at the edge of what the picture draws (a neighbour shows the other
// way), where the blur mixes most; any dot if the picture draws nothing.
kc::Dot edgeDot(std::mt19937_64& rng, const Framebuffer& face) {
    for (int tries = 0; tries < 100'000; ++tries) {
        const kc::Dot d = randomDot(rng);
        for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
            if (Framebuffer::contains(d.x + dx, d.y + dy) && face.pixel(d.x + dx, d.y + dy) != face.pixel(d.x, d.y)) return d;
    }
    return randomDot(rng);
}

// Good pictures and single-dot errors, on good panels.
void pictures(int photos, int threads, uint64_t seed, const std::vector<Picture>& shown, Tally& good, Tally& errors,
              Tally& goodPanels) {
    const int poses = (photos + kPicturesPerPose - 1) / kPicturesPerPose;
    parallel(poses, threads, [&](int pose) {
        std::mt19937_64 rng(seed * 7919 + uint64_t(pose));
        const PhotoSettings settings = hardSettings(rng);
        const PhotoRenderer renderer(settings);
        kc::Calibration cal;
        std::string problem;
        if (!calibrate(renderer, cal, problem)) {
            std::lock_guard hold(goodPanels.lock);
            ++goodPanels.failedCalibration;
            if (goodPanels.examples.size() < 3) goodPanels.examples.push_back(settingsText(settings) + ": " + problem);
            return;
        }
        goodPanels.add(cal.dots.clean(), cal.dots.clean(),
                       settingsText(settings) + ": " + (cal.dots.clean() ? "" : cal.dots.describe().front()));
        const kc::PictureJudge judge(cal);
        for (int i = 0; i < kPicturesPerPose; ++i) {
            const Picture& p = shown[std::size_t(uniformInt(rng, 0, int(shown.size()) - 1))];
            const sim::Nanos at = std::chrono::milliseconds(uniformInt(rng, 0, 10'000));
            const Framebuffer face = sim::camera::panelFace(p.screen, p.cursor, at);
            const uint64_t frame = 100 + uint64_t(i) * 2;
            const kc::PhotoVerdict seen = judge.judge(grey(renderer.photograph(face, frame)), p.screen, p.cursor);
            good.add(seen.differing.empty(), seen.differing.empty(),
                     p.step + ", " + std::to_string(seen.differing.size()) + " dots said to differ (" +
                         (seen.differing.empty() ? std::string() : kc::dotText(seen.differing[0].dot)) + ") at " +
                         settingsText(settings));
            Framebuffer wrong = face;
            const kc::Dot dot = i % 2 ? randomDot(rng) : edgeDot(rng, face);
            const int x = dot.x, y = dot.y;
            wrong.toggle(x, y);
            const kc::PhotoVerdict changed = judge.judge(grey(renderer.photograph(wrong, frame + 1)), p.screen, p.cursor);
            const bool found = std::any_of(changed.differing.begin(), changed.differing.end(),
                                           [&](const kc::DotDifference& d) { return d.dot == kc::Dot{x, y}; });
            errors.add(found, found && changed.differing.size() == 1,
                       p.step + ", dot " + kc::dotText({x, y}) + " changed, " + std::to_string(changed.differing.size()) +
                           " said to differ, at " + settingsText(settings));
        }
    });
}

struct FaultClass {
    const char* name;
    FaultKind kind;
};

constexpr FaultClass kFaultClasses[] = {
    {"dead dot", FaultKind::DeadDot},       {"stuck dot", FaultKind::StuckDot}, {"dead column", FaultKind::DeadColumn},
    {"stuck column", FaultKind::StuckColumn}, {"dead row", FaultKind::DeadRow},   {"stuck row", FaultKind::StuckRow},
    {"faint area", FaultKind::Faint},
};

PanelFault randomFault(std::mt19937_64& rng, FaultKind kind) {
    PanelFault f;
    f.kind = kind;
    switch (kind) {
    case FaultKind::DeadDot:
    case FaultKind::StuckDot:
        f.x0 = f.x1 = uniformInt(rng, 0, kc::kDotsWide - 1);
        f.y0 = f.y1 = uniformInt(rng, 0, kc::kDotsHigh - 1);
        break;
    case FaultKind::DeadColumn:
    case FaultKind::StuckColumn:
        f.x0 = f.x1 = uniformInt(rng, 0, kc::kDotsWide - 1);
        f.y0 = 0;
        f.y1 = kc::kDotsHigh - 1;
        break;
    case FaultKind::DeadRow:
    case FaultKind::StuckRow:
        f.y0 = f.y1 = uniformInt(rng, 0, kc::kDotsHigh - 1);
        f.x0 = 0;
        f.x1 = kc::kDotsWide - 1;
        break;
    case FaultKind::Faint: {
        const int w = uniformInt(rng, 3, 40), h = uniformInt(rng, 3, 20);
        f.x0 = uniformInt(rng, 0, kc::kDotsWide - w);
        f.y0 = uniformInt(rng, 0, kc::kDotsHigh - h);
        f.x1 = f.x0 + w - 1;
        f.y1 = f.y0 + h - 1;
        break;
    }
    }
    return f;
}

// Whether the dot map names `f` where it is; `only`: and nothing else.
bool named(const kc::DotMap& map, const PanelFault& f, bool& only) {
    const auto line = [&](bool row, int index, kc::DotState state) {
        return std::count(map.lines.begin(), map.lines.end(), kc::DotLine{row, index, state}) == 1;
    };
    bool found = false;
    std::size_t parts = map.lines.size() + map.dead.size() + map.stuck.size() + map.faint.size();
    switch (f.kind) {
    case FaultKind::DeadDot:
        found = std::count(map.dead.begin(), map.dead.end(), kc::Dot{f.x0, f.y0}) == 1;
        break;
    case FaultKind::StuckDot:
        found = std::count(map.stuck.begin(), map.stuck.end(), kc::Dot{f.x0, f.y0}) == 1;
        break;
    case FaultKind::DeadColumn: found = line(false, f.x0, kc::DotState::kDead); break;
    case FaultKind::StuckColumn: found = line(false, f.x0, kc::DotState::kStuck); break;
    case FaultKind::DeadRow: found = line(true, f.y0, kc::DotState::kDead); break;
    case FaultKind::StuckRow: found = line(true, f.y0, kc::DotState::kStuck); break;
    case FaultKind::Faint:
        // Most of the area, in one named area of about its bounds.
        for (const kc::DotArea& a : map.faint) {
            const int ix = std::min(a.x1, f.x1) - std::max(a.x0, f.x0) + 1;
            const int iy = std::min(a.y1, f.y1) - std::max(a.y0, f.y0) + 1;
            if (ix <= 0 || iy <= 0) continue;
            const double both = double(ix) * iy;
            const double either = double(a.x1 - a.x0 + 1) * (a.y1 - a.y0 + 1) + double(f.x1 - f.x0 + 1) * (f.y1 - f.y0 + 1) - both;
            found = found || both / either >= 0.8;
        }
        break;
    }
    only = found && parts == 1;
    return found;
}

void faults(int photos, int threads, uint64_t seed, const FaultClass& c, Tally& tally, int only = -1) {
    parallel(only >= 0 ? 1 : photos, threads, [&](int job) {
        const int i = only >= 0 ? only : job;
        std::mt19937_64 rng(seed * 104729 + uint64_t(c.kind) * 1'000'003 + uint64_t(i));
        const PhotoSettings settings = hardSettings(rng);
        const PanelFault fault = randomFault(rng, c.kind);
        const PhotoRenderer renderer(settings, PanelFaults{fault});
        kc::Calibration cal;
        std::string problem;
        const std::string what = "case " + std::to_string(i) + ": " + sim::camera::describePanelFault(fault) + " at " +
                                 settingsText(settings);
        if (!calibrate(renderer, cal, problem)) {
            tally.add(false, false, what + ": " + problem);
            return;
        }
        bool alone = false;
        const bool found = named(cal.dots, fault, alone);
        const std::vector<std::string> said = cal.dots.describe();
        tally.add(found, alone, what + ": said " + (said.empty() ? std::string("nothing") : said.front()) +
                                   (said.size() > 1 ? " and " + std::to_string(said.size() - 1) + " more" : ""));
        if (only >= 0)
            for (const std::string& line : said) std::printf("  %s\n", line.c_str());
    });
}

// Judging one photo at 1920x1080 on one core, and decoding its JPEG.
void timing(const std::vector<Picture>& shown, uint64_t seed) {
    std::mt19937_64 rng(seed);
    PhotoSettings settings = hardSettings(rng);
    while (settings.width != 1920) settings = hardSettings(rng);
    const PhotoRenderer renderer(settings);
    cv::Mat shots[3];
    for (std::size_t i = 0; i < kc::kShots.size(); ++i)
        shots[i] = grey(renderer.photograph(kc::shotScreen(kc::kShots[i]), i + 1));
    kc::Calibration cal;
    std::string problem;
    const Clock::time_point c0 = Clock::now();
    if (!kc::calibrate(shots[0], shots[1], shots[2], cal, problem)) {
        std::printf("time: the timing pose did not calibrate: %s\n", problem.c_str());
        return;
    }
    const double calibrating = std::chrono::duration<double, std::milli>(Clock::now() - c0).count();
    const kc::PictureJudge judge(cal);
    constexpr int kRounds = 60;
    std::vector<sim::camera::Photo> photos;
    for (int i = 0; i < 8; ++i) photos.push_back(renderer.photograph(shown[std::size_t(i * 5) % shown.size()].screen, 10 + i));
    std::vector<double> decode, judged;
    for (int i = 0; i < kRounds; ++i) {
        const sim::camera::Photo& photo = photos[std::size_t(i) % photos.size()];
        const Picture& p = shown[std::size_t(i % 8 * 5) % shown.size()];
        const Clock::time_point t0 = Clock::now();
        const cv::Mat bytes(1, int(photo.jpeg.size()), CV_8U, const_cast<uint8_t*>(photo.jpeg.data()));
        const cv::Mat decoded = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
        const Clock::time_point t1 = Clock::now();
        judge.judge(decoded, p.screen, p.cursor);
        const Clock::time_point t2 = Clock::now();
        decode.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        judged.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    std::sort(decode.begin(), decode.end());
    std::sort(judged.begin(), judged.end());
    std::printf("time per picture at 1920x1080, one core: %.1f ms to judge (median; worst %.1f), %.1f ms to decode its "
                "JPEG in grey; %.1f ms in all (goal <= 30 ms)\n",
                judged[judged.size() / 2], judged.back(), decode[decode.size() / 2],
                judged[judged.size() / 2] + decode[decode.size() / 2]);
    std::printf("time to calibrate at 1920x1080, one core: %.0f ms, once per unit\n", calibrating);
}

}  // namespace

int main(int argc, char** argv) {
    int photos = 500;
    int threads = int(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
    uint64_t seed = 1;
    std::string show;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--photos")) photos = std::max(10, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--threads")) threads = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--seed")) seed = std::strtoull(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--show")) show = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: camera_check [--photos N] [--threads N] [--seed N] [--show CLASS:CASE]\n");
            return 2;
        }
    }
    // The threads here share the cores; OpenCV's own would only crowd them.
    cv::setNumThreads(1);
    const std::vector<Picture> shown = checkPictures();
    // One panel fault case again, with all its dot map: "dead row:17".
    if (!show.empty()) {
        const std::size_t colon = show.rfind(':');
        for (const FaultClass& c : kFaultClasses)
            if (show.substr(0, colon) == c.name) {
                Tally t;
                t.keepAll = true;
                faults(photos, 1, seed, c, t, std::atoi(show.c_str() + colon + 1));
                for (const std::string& e : t.examples) std::printf("%s\n", e.c_str());
                std::printf("%s\n", t.found ? "found" : "not found");
                return 0;
            }
        std::fprintf(stderr, "camera_check: no class %s\n", show.c_str());
        return 2;
    }
    std::printf("camera_check: %d photos per class, %zu pictures of the check, 4-8 px/dot, blur 0.5-2 px, noise 1-6, "
                "JPEG 60-92, flicker up to 5 %%, turned up to 4 deg, tilted up to 6 deg\n",
                photos, shown.size());
    std::fflush(stdout);
    const Clock::time_point start = Clock::now();

    Tally good, errors, goodPanels;
    pictures(photos, threads, seed, shown, good, errors, goodPanels);
    std::printf("good pictures: %d false alarms in %d photos (goal 0)\n", good.tried - good.found, good.tried);
    printExamples(good);
    std::printf("single-dot errors: %d of %d found (%.2f %%; goal >= 99.8 %%), %d named exactly\n", errors.found,
                errors.tried, percent(errors.found, errors.tried), errors.exact);
    printExamples(errors);
    std::printf("good panels: %d of %d calibrations show a fault, %d did not calibrate (goal 0)\n",
                goodPanels.tried - goodPanels.found, goodPanels.tried, goodPanels.failedCalibration);
    printExamples(goodPanels);
    std::fflush(stdout);

    for (const FaultClass& c : kFaultClasses) {
        Tally t;
        faults(photos, threads, seed, c, t);
        std::printf("%s: %d of %d found (%.1f %%; goal >= 99 %%), %d with nothing else said\n", c.name, t.found, t.tried,
                    percent(t.found, t.tried), t.exact);
        printExamples(t);
        std::fflush(stdout);
    }
    timing(shown, seed);
    std::printf("whole check with the camera against without: not measured here; it needs the camera in kelvo-check's "
                "steps (goal <= 1.3x)\n");
    std::printf("(%.0f s on %d threads)\n", std::chrono::duration<double>(Clock::now() - start).count(), threads);
    return 0;
}
