/*
 * Judges the panel's picture from camera frames. The three calibration shots come first, in the
 * order all off, all on, fiducials, since a shot is measured against the screen before it; their
 * steady frames are averaged into photos, and the time the picture takes to show up becomes the
 * lag. Calibration turns the photos into a judge, and a picture is checked only once that judge
 * exists. Checking waits out the lag plus a margin, then looks for two photos in a row with the
 * same verdict. Lag, frame intervals, photos and judge are shared through the Impl.
 */
#include "tools/kelvo-check/camera/camera.h"

#include "tools/kelvo-check/camera/calibration.h"
#include "tools/kelvo-check/camera/frame_source.h"
#include "tools/kelvo-check/camera/picture_images.h"
#include "tools/kelvo-check/camera/picture_judge.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cstdio>

namespace kelvo_check::camera {
namespace {

using std::chrono::milliseconds;

// A calibration photo is the mean of this many frames in a row that agree.
constexpr std::size_t kShotFrames = 3;
// Frames that agree differ by less than this (mean grey levels, on a
// small copy of the frame): noise, not a drawing.
constexpr double kSteadyChange = 1.5;
// A drawing as large as a calibration screen changes a frame by this
// much at the least.
constexpr double kLeastShotChange = 4.0;
// The lag is measured from frames since this long before the drawing
// ended (the end is known only as well as the check's clock tells it).
constexpr milliseconds kLagLookBack{300};
constexpr int kSmallWidth = 240;

std::string secondsText(Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
    return text;
}

// Cuts rather than rounds, so 16.7 ms is reported as 16 ms; the waits themselves use the uncut
// durations.
milliseconds ms(Clock::duration d) { return std::chrono::duration_cast<milliseconds>(d); }

// Averages blocks of pixels, which evens out noise and makes comparing cheap. The height follows
// the frame's shape, 1920 x 1080 giving 240 x 135, and is at least one row.
cv::Mat small(const cv::Mat& grey) {
    cv::Mat out;
    cv::resize(grey, out, cv::Size(kSmallWidth, std::max(1, grey.rows * kSmallWidth / std::max(1, grey.cols))), 0, 0,
               cv::INTER_AREA);
    out.convertTo(out, CV_32F);
    return out;
}

// How much two frames differ, their overall brightness made the same
// first: a lamp's flicker is no change of the screen.
double change(const cv::Mat& a, const cv::Mat& b) {
    // Frames of different sizes count as changed beyond any threshold.
    if (a.size() != b.size()) return HUGE_VAL;
    // Means of 100 and 80 scale b by 1.25 before the difference is taken. A wholly black b keeps
    // the factor 1, as there is nothing to divide by.
    const double ma = cv::mean(a)[0], mb = cv::mean(b)[0];
    return cv::mean(cv::abs(a - b * (mb > 0 ? ma / mb : 1.0)))[0];
}

// The small copy stays for the whole watch, because the lag is searched for among all its frames;
// the full grey is released once newer frames have replaced it.
struct Seen {
    Clock::time_point arrived;
    cv::Mat grey;
    cv::Mat small;
};

}  // namespace

bool cameraBuiltIn() { return true; }

struct Camera::Impl {
    CameraOptions options;
    int stopFd = -1;
    std::unique_ptr<FrameSource> source;
    std::array<cv::Mat, 3> shots;  // grey, by Shot
    std::array<cv::Mat, 3> smallShots;
    // Unset until a shot has visibly changed the frames; after that the longest lag measured, so
    // that later waits suit the slowest case seen.
    std::optional<Clock::duration> lag;
    std::vector<Clock::duration> intervals;
    CameraCalibration result;
    Calibration cal;
    std::unique_ptr<PictureJudge> judge;

    // The time between two frames, as the calibration saw it; 0 unknown.
    Clock::duration frameInterval() const {
        // The median keeps one late frame from stretching the interval. With an even count it is
        // the upper middle one: 30, 33, 40 and 50 ms give 40 ms.
        if (intervals.empty()) return {};
        std::vector<Clock::duration> sorted = intervals;
        std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
        return sorted[sorted.size() / 2];
    }
    // The lag is read from frame arrivals and so is known no finer than one interval; a slow
    // camera therefore widens the margin beyond the option.
    Clock::duration margin() const { return std::max<Clock::duration>(options.margin, frameInterval()); }

    // The frames from `after` on, each decoded, until `done` says enough or
    // `deadline`; false when stopped.
    template <typename Done>
    bool watch(Clock::time_point after, Clock::time_point deadline, std::vector<Seen>& seen, Done done) {
        uint64_t last = 0;
        for (;;) {
            Frame frame;
            const FrameSource::Wait w = source->next(after, last, deadline, frame);
            if (w == FrameSource::Wait::kStopped) return false;
            // Running out of time returns true just as an satisfied `done` does, so the caller has
            // to test the frames again.
            if (w == FrameSource::Wait::kTimeout) return true;
            // A gap in the numbers would make the interval look longer than it is, so just
            // neighbouring numbers count.
            if (last && frame.number == last + 1 && !seen.empty()) intervals.push_back(frame.arrived - seen.back().arrived);
            if (intervals.size() > 64) intervals.erase(intervals.begin());
            last = frame.number;
            cv::Mat grey = frame.decode(true);
            if (grey.empty()) continue;
            seen.push_back({frame.arrived, grey, small(grey)});
            // Only the last few are kept whole: a photo is made of them.
            if (seen.size() > kShotFrames) seen[seen.size() - 1 - kShotFrames].grey.release();
            if (done(seen)) return true;
        }
    }

    // The last kShotFrames frames agree.
    static bool steady(const std::vector<Seen>& seen) {
        // Three frames make two comparisons, each with the frame before. Their full greys are
        // still there to compare sizes, since watch() releases older ones only.
        if (seen.size() < kShotFrames) return false;
        for (std::size_t i = seen.size() - kShotFrames + 1; i < seen.size(); ++i)
            if (seen[i].grey.size() != seen[i - 1].grey.size() || change(seen[i].small, seen[i - 1].small) >= kSteadyChange)
                return false;
        return true;
    }
};

std::unique_ptr<Camera> Camera::open(const std::string& source, const CameraOptions& options, int stopFd,
                                     std::string& error) {
    FrameSourceOptions sourceOptions;
    sourceOptions.openLimit = options.openLimit;
    sourceOptions.silence = options.silence;
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->stopFd = stopFd;
    impl->source = FrameSource::open(source, sourceOptions, stopFd, error);
    if (!impl->source) return nullptr;
    return std::unique_ptr<Camera>(new Camera(std::move(impl)));
}

Camera::Camera(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete: the unique_ptr cannot delete it from the header's forward
// declaration.
Camera::~Camera() = default;

std::string Camera::description() const { return impl_->source->description(); }
std::vector<std::string> Camera::settings() const { return impl_->source->settings(); }
std::vector<std::string> Camera::takeNotices() { return impl_->source->takeNotices(); }
void Camera::stop() { impl_->source->stop(); }
const CameraCalibration& Camera::calibration() const { return impl_->result; }

ShotResult Camera::takeShot(Shot shot, Clock::time_point drawingEnded) {
    Impl& m = *impl_;
    const std::size_t index = std::size_t(shot);
    // The photo the new one is measured against: the screen before it.
    const cv::Mat* before = shot == Shot::kAllOn      ? &m.smallShots[std::size_t(Shot::kAllOff)]
                            : shot == Shot::kFiducials ? &m.smallShots[std::size_t(Shot::kAllOn)]
                                                       : nullptr;
    // With no earlier photo there is nothing to compare with, so the shot is taken as a first one:
    // by waiting, without a test for change.
    if (before && before->empty()) before = nullptr;
    // With an earlier photo the watch starts 300 ms before the drawing ended, to catch the moment
    // of change. Without one, old and new frames cannot be told apart, so the lag and margin, or
    // the first wait, must pass first.
    const Clock::time_point from =
        before ? drawingEnded - kLagLookBack
               : drawingEnded + (m.lag ? *m.lag + m.margin() : Clock::duration(m.options.firstWait));
    std::vector<Seen> seen;
    // Until the frames hold still, changed from the screen before by as much
    // as a calibration screen changes it.
    const bool watched = m.watch(from, from + m.options.shotLimit, seen, [&](const std::vector<Seen>& s) {
        // Steadiness alone would accept the old screen, which also holds still until the new
        // drawing reaches the camera.
        return Impl::steady(s) && (!before || change(s.back().small, *before) >= kLeastShotChange) &&
               s.back().arrived >= drawingEnded;
    });
    ShotResult result;
    if (!watched) {
        result.problem = "stopped while taking the photo of " + std::string(shotName(shot));
        return result;
    }
    if (seen.size() < kShotFrames || !Impl::steady(seen)) {
        result.problem = seen.empty() ? "the camera sent no frame in " + secondsText(m.options.shotLimit) + " after drawing " +
                                            std::string(shotName(shot))
                                      : "the camera's frames did not hold still in " + secondsText(m.options.shotLimit) +
                                            " after drawing " + std::string(shotName(shot));
        return result;
    }
    // The lag: to the first frame that had changed halfway to the end.
    if (before) {
        // If the last frame differs from the old screen by 40, the first to differ by 20 or more
        // marks the change. The early start can put that frame before the drawing's end, which
        // counts as a lag of zero.
        const double full = change(seen.back().small, *before);
        if (full >= kLeastShotChange) {
            for (const Seen& s : seen)
                if (change(s.small, *before) >= full / 2) {
                    const Clock::duration lag = std::max(Clock::duration::zero(), s.arrived - drawingEnded);
                    m.lag = m.lag ? std::max(*m.lag, lag) : lag;
                    break;
                }
        }
    }
    // Summed as floats, because three grey levels of 200 make 600, more than eight bits hold; the
    // scale of 1/3 then brings the mean back to a byte.
    cv::Mat sum = cv::Mat::zeros(seen.back().grey.size(), CV_32F);
    for (std::size_t i = seen.size() - kShotFrames; i < seen.size(); ++i) cv::accumulate(seen[i].grey, sum);
    sum.convertTo(m.shots[index], CV_8U, 1.0 / kShotFrames);
    // The next shot in order takes this copy as its screen before.
    m.smallShots[index] = small(m.shots[index]);
    result.ok = true;
    return result;
}

const CameraCalibration& Camera::calibrate() {
    Impl& m = *impl_;
    m.result = CameraCalibration{};
    // Dropped before anything can fail, so that after a failed calibration checkPicture() refuses
    // instead of judging by the old one.
    m.judge.reset();
    for (Shot shot : kShots)
        if (m.shots[std::size_t(shot)].empty()) {
            m.result.problem = "the photo of " + std::string(shotName(shot)) + " is missing";
            return m.result;
        }
    const cv::Mat& off = m.shots[std::size_t(Shot::kAllOff)];
    const cv::Mat& on = m.shots[std::size_t(Shot::kAllOn)];
    const cv::Mat& fiducials = m.shots[std::size_t(Shot::kFiducials)];
    if (on.size() != off.size() || fiducials.size() != off.size()) {
        m.result.problem = "the camera's frames changed size during the calibration";
        return m.result;
    }
    // The qualifier is needed, as the member of the same name hides the free function. Its figures
    // are copied on failure too, and then show how far it got.
    m.result.ok = camera::calibrate(off, on, fiducials, m.cal, m.result.problem);
    m.result.dots = m.cal.dots;
    m.result.pixelsPerDot = m.cal.pixelsPerDot;
    m.result.fiducialsFound = m.cal.fiducialsFound;
    m.result.fiducialsUsed = m.cal.fiducialsUsed;
    m.result.width = off.cols;
    m.result.height = off.rows;
    m.result.lag = ms(m.lag.value_or(m.options.firstWait));
    m.result.frameInterval = ms(m.frameInterval());
    // A judge must not exist without a measured lag: checkPicture() reads the lag without testing
    // it.
    if (!m.lag && m.result.ok) {
        m.result.ok = false;
        m.result.problem = "the camera's lag could not be measured: its frames did not change with the drawing";
    }
    if (m.result.ok) m.judge = std::make_unique<PictureJudge>(m.cal);
    return m.result;
}

PictureResult Camera::checkPicture(const sim::display::Framebuffer& expected, const sim::display::CursorView& cursor,
                                   Clock::time_point drawingEnded, bool wantImages, bool checkBlink) {
    Impl& m = *impl_;
    PictureResult out;
    if (!m.judge) {
        out.problem = "the camera is not calibrated" + (m.result.problem.empty() ? "" : ": " + m.result.problem);
        return out;
    }
    out.masked = m.cal.dots.faulty;
    const bool blink = checkBlink && cursor.blinking && cursor.shape != sim::display::CursorView::Shape::None;
    // With a lag of 120 ms and a margin of 50 ms, photos count from 170 ms after the drawing
    // ended; earlier ones may still show the previous picture.
    const Clock::time_point from = drawingEnded + *m.lag + m.margin();
    const Clock::time_point until = from + (blink ? m.options.blinkWindow : m.options.window);
    std::optional<PhotoVerdict> previous, chosen;
    cv::Mat chosenPhoto;
    bool shown = false, hidden = false;
    bool wrongSize = false;
    uint64_t last = 0;
    for (;;) {
        Frame frame;
        const FrameSource::Wait w = m.source->next(from, last, until, frame);
        if (w == FrameSource::Wait::kStopped) {
            out.problem = "stopped before a photo showed the picture";
            return out;
        }
        if (w == FrameSource::Wait::kTimeout) break;
        last = frame.number;
        const cv::Mat grey = frame.decode(true);
        // A frame that did not decode is empty and fails this test too, but is not reported as a
        // change of size.
        if (grey.size() != m.cal.photoSize) {
            wrongSize = !grey.empty();
            continue;
        }
        PhotoVerdict verdict = m.judge->judge(grey, expected, cursor);
        ++out.photos;
        (verdict.cursorShown ? shown : hidden) = true;
        // Two photos agree when the same dots differ. Whether the cursor was lit is not compared,
        // so a blink between them does not spoil the agreement.
        if (!chosen && previous && previous->differing == verdict.differing) {
            chosen = verdict;
            chosenPhoto = grey;
            out.steady = true;
            out.photoAfter = frame.arrived - drawingEnded;
            if (!blink) break;
        }
        // A blink check goes on past the agreed verdict until the cursor was seen both lit and
        // unlit, or the window ends.
        if (blink && chosen && shown && hidden) break;
        // Until two agree, the verdict, its photo and its time move on together, so the fallback
        // to the last photo stays consistent.
        if (!chosen) {
            previous = std::move(verdict);
            chosenPhoto = grey;
            out.photoAfter = frame.arrived - drawingEnded;
        }
    }
    if (!out.photos) {
        out.problem = wrongSize    ? "the camera's frames are no longer of the calibrated size"
                      : m.source->silent() ? "no photo showed it: the camera has sent no frame for some time"
                                           : "no photo showed it: no frame came in " +
                                                 secondsText(until - from) + " after the drawing";
        return out;
    }
    if (!chosen) chosen = previous;  // one photo only, or none two in a row agreed: the last one's word
    // The count covers all differing dots, while the list stops at kMaxListed; the difference
    // image below still gets the full list.
    out.differingCount = chosen->differing.size();
    out.differing.assign(chosen->differing.begin(),
                         chosen->differing.begin() + long(std::min(out.differingCount, PictureResult::kMaxListed)));
    out.outcome = out.differingCount ? PictureOutcome::kDiffers : PictureOutcome::kSame;
    if (out.differingCount) out.problem = differingText(out.differing, out.differingCount);
    // Disagreement adds to the text but leaves the outcome alone, so kSame can come with a problem
    // noted.
    if (!out.steady) out.problem += std::string(out.problem.empty() ? "" : "; ") + "no two photos in a row agreed";
    if (blink) out.blinked = shown && hidden;
    if (wantImages) {
        // The cursor is drawn in the state the chosen photo had, so the difference image has the
        // same cursor as the photo beside it.
        sim::display::Framebuffer face = expected;
        sim::display::overlayCursor(face, cursor, chosen->cursorShown);
        out.rectifiedPng = rectifiedPng(chosenPhoto, m.cal.mapping);
        out.differencePng = differencePng(face, chosen->differing, m.cal.dots);
    }
    return out;
}

}  // namespace kelvo_check::camera
