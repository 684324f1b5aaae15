// The camera's calibration and judging on the photo renderer's photos:
// the panel found in a plain and a hard pose (every picture of the check
// judged the same, one wrong dot named where it is), each class of the
// panel's own faults named at its coordinates, and the photos where the
// panel cannot be used refused with what was seen.
#include "tools/kelvo-check/camera/calibration.h"
#include "tools/kelvo-check/camera/calibration_screens.h"
#include "tools/kelvo-check/camera/picture_judge.h"

#include "sim/camera/photo_renderer.h"

#include "tests/check/camera/check_pictures.h"
#include "tests/check/camera/dot_printing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <sstream>

namespace kelvo_check::camera {
namespace {

using sim::camera::PanelFaults;
using sim::camera::PhotoRenderer;
using sim::camera::PhotoSettings;
using sim::display::CursorView;
using sim::display::Framebuffer;


PhotoSettings at(double pixelsPerDot, int width = 1280, int height = 720) {
    PhotoSettings s;
    s.width = width;
    s.height = height;
    s.pose.pixelsPerDot = pixelsPerDot;
    return s;
}

// A station at the goals' hard end: 4 pixels a dot, turned, tilted, out of
// focus, noisy, strongly compressed, darker at the edges.
PhotoSettings hard() {
    PhotoSettings s = at(4.0, 1280, 720);
    s.pose.rotationDeg = -4;
    s.pose.tiltXDeg = 5;
    s.pose.tiltYDeg = -5;
    s.optics.blur = 1.8;
    s.optics.noise = 5;
    s.optics.jpegQuality = 60;
    s.optics.vignetting = 0.4;
    s.optics.glare = 0.25;
    return s;
}

sim::camera::PanelFault fault(const std::string& text) {
    std::string error;
    const auto f = sim::camera::parsePanelFault(text, &error);
    EXPECT_TRUE(f) << error;
    return f.value_or(sim::camera::PanelFault{});
}

cv::Mat grey(const cv::Mat& bgr) {
    cv::Mat out;
    cv::cvtColor(bgr, out, cv::COLOR_BGR2GRAY);
    return out;
}

struct Shots {
    cv::Mat off, on, fiducials;
};

Shots photograph(const PhotoRenderer& renderer) {
    return {grey(renderer.photograph(shotScreen(Shot::kAllOff), 1).image),
            grey(renderer.photograph(shotScreen(Shot::kAllOn), 2).image),
            grey(renderer.photograph(shotScreen(Shot::kFiducials), 3).image)};
}

bool calibrated(const Shots& s, Calibration& cal, std::string& problem) {
    return calibrate(s.off, s.on, s.fiducials, cal, problem);
}

using test::checkPictures;

TEST(Calibration, FindsTheGridSoThatEveryPictureIsJudgedAndOneWrongDotNamed) {
    const std::vector<test::CheckPicture> pictures = checkPictures();
    ASSERT_EQ(pictures.size(), 48u);
    for (const PhotoSettings& settings : {at(6.0, 1920, 1080), hard()}) {
        const PhotoRenderer renderer(settings);
        Calibration cal;
        std::string problem;
        ASSERT_TRUE(calibrated(photograph(renderer), cal, problem)) << problem;
        EXPECT_TRUE(cal.dots.clean()) << testing::PrintToString(cal.dots.describe());
        EXPECT_NEAR(cal.pixelsPerDot, settings.pose.pixelsPerDot, 0.1);
        EXPECT_EQ(cal.fiducialsUsed, kFiducials.size());
        const PictureJudge judge(cal);
        for (std::size_t i = 0; i < pictures.size(); i += 5) {
            const test::CheckPicture& p = pictures[i];
            const Framebuffer face = sim::camera::panelFace(p.screen, p.cursor, sim::Nanos{0});
            EXPECT_THAT(judge.judge(renderer.photograph(face, 10 + i).image, p.screen, p.cursor).differing,
                        testing::IsEmpty())
                << p.step << " at " << settings.pose.pixelsPerDot << " px/dot";
            // One dot wrong, anywhere: near the edge, inside a drawing, alone.
            const Dot dot{int(i * 37 % kDotsWide), int(i * 11 % kDotsHigh)};
            Framebuffer wrong = face;
            wrong.toggle(dot.x, dot.y);
            EXPECT_THAT(judge.judge(renderer.photograph(wrong, 11 + i).image, p.screen, p.cursor).differing,
                        testing::ElementsAre(DotDifference{dot, face.pixel(dot.x, dot.y)}))
                << p.step << " at " << settings.pose.pixelsPerDot << " px/dot";
        }
    }
}

// A camera mounted the other way round sees the panel upside down: the
// fiducials tell, and the dots keep their names.
TEST(Calibration, ACameraUpsideDownStillNamesEachDot) {
    const PhotoRenderer renderer(at(5.0));
    Shots shots = photograph(renderer);
    for (cv::Mat* m : {&shots.off, &shots.on, &shots.fiducials}) cv::flip(*m, *m, -1);
    Calibration cal;
    std::string problem;
    ASSERT_TRUE(calibrated(shots, cal, problem)) << problem;
    const PictureJudge judge(cal);
    Framebuffer screen, wrong;
    wrong.set(3, 60, true);
    cv::Mat photo = grey(renderer.photograph(wrong, 4).image);
    cv::flip(photo, photo, -1);
    EXPECT_THAT(judge.judge(photo, screen, {}).differing, testing::ElementsAre(DotDifference{{3, 60}, false}));
}

// A blinking cursor may be caught in either phase; the photo says which.
TEST(Calibration, ABlinkingCursorIsJudgedInEitherPhase) {
    const PhotoRenderer renderer(at(5.0));
    Calibration cal;
    std::string problem;
    ASSERT_TRUE(calibrated(photograph(renderer), cal, problem)) << problem;
    const PictureJudge judge(cal);
    Framebuffer screen;
    for (int x = 100; x < 140; ++x) screen.set(x, 30, true);
    const CursorView cross{CursorView::Shape::Cross, true, 120, 30};
    for (const bool shown : {true, false}) {
        Framebuffer face = screen;
        sim::display::overlayCursor(face, cross, shown);
        const PhotoVerdict v = judge.judge(renderer.photograph(face, shown ? 5 : 6).image, screen, cross);
        EXPECT_THAT(v.differing, testing::IsEmpty());
        EXPECT_EQ(v.cursorShown, shown);
    }
    // A steady cursor must show.
    const CursorView steady{CursorView::Shape::Underline, false, 8, 50};
    EXPECT_EQ(judge.judge(renderer.photograph(screen, 7).image, screen, steady).differing.size(),
              std::size_t(CursorView::kUnderlineLength));
}

TEST(Calibration, ThePanelsOwnFaultsAreNamedAtTheirDots) {
    struct Case {
        const char* faults;
        std::vector<std::string> said;
    };
    // Lines through fiducials and along the edges, dots beside each other.
    const Case cases[] = {
        {"dead:12,40", {"dead dot 12,40"}},
        {"stuck:0,63 stuck:1,63", {"stuck dot 0,63", "stuck dot 1,63"}},
        {"dead-column:61", {"dead column 61"}},
        {"stuck-column:239", {"stuck column 239"}},
        {"dead-row:0", {"dead row 0"}},
        {"stuck-row:22 dead:130,40", {"stuck row 22", "dead dot 130,40"}},
        {"faint:30,10,49,19", {"faint area 30,10-49,19"}},
    };
    for (const Case& c : cases) {
        PanelFaults faults;
        std::istringstream words(c.faults);
        for (std::string w; words >> w;) faults.push_back(fault(w));
        const PhotoRenderer renderer(at(5.0), faults);
        Calibration cal;
        std::string problem;
        ASSERT_TRUE(calibrated(photograph(renderer), cal, problem)) << c.faults << ": " << problem;
        EXPECT_EQ(cal.dots.describe(), c.said) << c.faults;
    }
}

// What the calibration names once is not judged again: a stuck dot in a
// picture's clear area and a dead one in its drawing make no difference,
// and a real difference beside them is still found.
TEST(Calibration, ThePanelsOwnFaultyDotsAreNotJudgedAgain) {
    const PhotoRenderer renderer(at(5.0), {fault("stuck:50,50"), fault("dead:120,20")});
    Calibration cal;
    std::string problem;
    ASSERT_TRUE(calibrated(photograph(renderer), cal, problem)) << problem;
    ASSERT_EQ(cal.dots.faulty, 2u);
    const PictureJudge judge(cal);
    Framebuffer screen;
    for (int y = 10; y < 30; ++y)
        for (int x = 100; x < 140; ++x) screen.set(x, y, true);
    EXPECT_THAT(judge.judge(renderer.photograph(screen, 4).image, screen, {}).differing, testing::IsEmpty());
    Framebuffer wrong = screen;
    wrong.set(121, 20, false);
    EXPECT_THAT(judge.judge(renderer.photograph(wrong, 5).image, screen, {}).differing,
                testing::ElementsAre(DotDifference{{121, 20}, true}));
}

TEST(Calibration, PhotosWhereThePanelCannotBeUsedAreRefusedWithWhatWasSeen) {
    Calibration cal;
    std::string problem;
    // A camera with its cap on: sensor noise only.
    cv::Mat covered(720, 1280, CV_8U);
    cv::randn(covered, 4, 2);
    EXPECT_FALSE(calibrate(covered, covered.clone(), covered.clone(), cal, problem));
    EXPECT_THAT(problem, testing::StartsWith("the panel was not found: 0 of 20 fiducials found (the photos with all "
                                             "dots on and all dots off "));
    EXPECT_THAT(problem, testing::EndsWith("is the camera covered, dark or turned away from the panel?)"));

    // A card over most of the fiducials.
    const PhotoRenderer renderer(at(5.0));
    Shots shots = photograph(renderer);
    cv::rectangle(shots.fiducials, cv::Rect(0, 0, 850, 720), cv::Scalar(30), cv::FILLED);
    EXPECT_FALSE(calibrated(shots, cal, problem));
    EXPECT_THAT(problem, testing::MatchesRegex("the panel was not found: [0-9] of 20 fiducials found \\(.*\\)"));

    // Half the panel out of the picture.
    PhotoSettings aside = at(5.0);
    aside.pose.shiftX = 700;
    EXPECT_FALSE(calibrated(photograph(PhotoRenderer(aside)), cal, problem));
    EXPECT_THAT(problem, testing::MatchesRegex("the panel was not found: [0-9]+ of 20 fiducials found \\(the panel "
                                               "reaches the photo's edge: is it all in view\\?\\)"));

    // A lens out of focus, a sensor's noise that drowns a dot.
    PhotoSettings blurred = at(5.0), noisy = at(5.0);
    blurred.optics.blur = 6;
    noisy.optics.noise = 45;
    EXPECT_FALSE(calibrated(photograph(PhotoRenderer(blurred)), cal, problem));
    EXPECT_THAT(problem, testing::MatchesRegex("the photos are too blurred to tell one dot from the next: a dot keeps "
                                               "[0-9]+ % of its darkness, at least 18 % are needed: focus the camera"));
    EXPECT_FALSE(calibrated(photograph(PhotoRenderer(noisy)), cal, problem));
    EXPECT_THAT(problem, testing::MatchesRegex("the photos are too noisy to tell each dot \\(signal to noise [0-4]\\.[0-9], at "
                                               "least 5.0 is needed\\): light the panel better or lower the camera's gain"));

    // The panel too far away for the camera's resolution.
    EXPECT_FALSE(calibrated(photograph(PhotoRenderer(at(3.1))), cal, problem));
    EXPECT_EQ(problem, "3.1 camera pixels per dot; at least 4 are needed: move the camera closer or use a higher "
                       "resolution");
}

}  // namespace
}  // namespace kelvo_check::camera
