// The photo renderer against its own ground truth: each dot lands where the
// geometry says, the pose means what its names say, the panel's faults
// show in the photo where the dot map puts them, a photo is the same for
// the same seed and frame whatever the threads, and the cursor blinks in it.
#include "sim/camera/photo_renderer.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace sim::camera {
namespace {

// Light, lens and sensor that change nothing, for measuring the geometry.
PhotoSettings plain(int width, int height) {
    // Only the values zeroed here leave their defaults. The pose and the lens distortion stay as
    // they are, so a measurement still has to go through the renderer's own geometry.
    PhotoSettings s;
    s.width = width;
    s.height = height;
    s.optics.blur = 0;
    s.optics.vignetting = 0;
    s.optics.gradient = 0;
    s.optics.glare = 0;
    s.optics.noise = 0;
    s.panel.dotVariation = 0;
    return s;
}

// The settings come in by value, so the caller's base stays unchanged and calls can be nested to
// apply a Pose list and then an Optics list. A rejected list fails the test with the parser's
// message, yet the settings are still returned and the test runs on.
PhotoSettings with(PhotoSettings s, SettingGroup group, const char* list) {
    std::string error;
    EXPECT_TRUE(applyPhotoSettings(s, group, list, &error)) << error;
    return s;
}

Framebuffer filled() {
    Framebuffer fb;
    for (int y = 0; y < Framebuffer::kHeight; ++y)
        for (int x = 0; x < Framebuffer::kWidth; ++x) fb.set(x, y, true);
    return fb;
}

// A text that does not parse is recorded as a failure and left out, while the rest of the list is
// still read.
PanelFaults faultsOf(std::initializer_list<const char*> texts) {
    PanelFaults faults;
    for (const char* text : texts) {
        std::string error;
        const auto fault = parsePanelFault(text, &error);
        EXPECT_TRUE(fault) << error;
        if (fault) faults.push_back(*fault);
    }
    return faults;
}

// The mean of the three channels over the 3 x 3 pixels around `at`.
double brightness(const cv::Mat& image, cv::Point2d at) {
    // The box is centred on the nearest whole pixel: a point at (10.4, 20.6) is read from x 9 to
    // 11 and y 20 to 22.
    const cv::Rect box(int(std::lround(at.x)) - 1, int(std::lround(at.y)) - 1, 3, 3);
    // Cutting the box to the image keeps a point at the border from asking OpenCV for a region
    // outside the matrix, which it refuses with an exception. The mean then covers fewer pixels.
    const cv::Scalar m = cv::mean(image(box & cv::Rect(0, 0, image.cols, image.rows)));
    return (m[0] + m[1] + m[2]) / 3;
}

// Compares two independent answers to where a dot is: the one the geometry calculates and the one
// measured in the picture. The measured one is the centre of gravity of the darkening that
// lighting the dot causes, which resolves far less than a pixel and so allows the tolerance of
// 0.12.
TEST(PhotoGeometryTruth, EachDotIsDrawnWhereTheGeometrySaysItIs) {
    struct Case {
        const char* name;
        PhotoSettings settings;
    };
    const Case cases[] = {
        {"the default pose", plain(1920, 1080)},
        {"turned and tilted at 4 pixels a dot",
         with(plain(1280, 720), SettingGroup::Pose, "scale=4,rotate=-4,tilt-x=-5,tilt-y=6")},
        {"off-centre at 8 pixels a dot", with(plain(1920, 1080), SettingGroup::Pose, "scale=7,rotate=4,shift-x=-40,shift-y=25")},
        {"through a barrel lens",
         with(with(plain(1280, 720), SettingGroup::Pose, "scale=4.8"), SettingGroup::Optics, "distortion=-0.3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PhotoRenderer renderer(c.settings);
        const auto& geometry = renderer.geometry();
        ASSERT_TRUE(geometry.glassInView());
        Framebuffer some;
        std::vector<cv::Point> lit;
        // Lit dots are at least 9 dots apart, so the window around one never takes in the
        // darkening of another. The loops reach x = 221 and y = 63, and the corners are added
        // because tilt and lens distortion act most strongly far from the middle.
        for (int x = 0; x < 230; x += 17)
            for (int y = 0; y < Framebuffer::kHeight; y += 9) lit.emplace_back(x, y);
        for (const cv::Point corner : {cv::Point(239, 0), cv::Point(239, 63), cv::Point(0, 63)}) lit.push_back(corner);
        for (const auto& p : lit) some.set(p.x, p.y, true);

        cv::Mat blank, drawn, darkening;
        // Floating point keeps negative differences; unsigned 8-bit pixels would saturate at zero
        // when subtracted.
        renderer.scene(Framebuffer{}).convertTo(blank, CV_32FC3);
        renderer.scene(some).convertTo(drawn, CV_32FC3);
        cv::cvtColor(blank - drawn, darkening, cv::COLOR_BGR2GRAY);
        for (const auto& p : lit) {
            const cv::Point2d centre = geometry.dotCentre(p.x, p.y);
            // The window reaches 0.9 of a dot plus a pixel or so from the centre. That holds the
            // whole dot even if it is drawn slightly off, and at 4 pixels a dot it is still far
            // from the next lit dot, 36 pixels away.
            const double reach = 0.9 * geometry.pixelsPerDot(p.x, p.y);
            double sum = 0, sx = 0, sy = 0;
            for (int y = int(centre.y - reach) - 1; y <= int(centre.y + reach) + 1; ++y)
                for (int x = int(centre.x - reach) - 1; x <= int(centre.x + reach) + 1; ++x) {
                    // A pixel that became lighter must not count as negative weight, which would
                    // push the centre of gravity away from the dot.
                    const float d = std::max(0.0f, darkening.at<float>(y, x));
                    sum += d;
                    sx += d * x;
                    sy += d * y;
                }
            // This has to stop the test, not just report, because the sum is the divisor in the
            // next two checks.
            ASSERT_GT(sum, 0) << "dot " << p.x << "," << p.y << " not seen near " << centre;
            EXPECT_NEAR(sx / sum, centre.x, 0.12) << "dot " << p.x << "," << p.y;
            EXPECT_NEAR(sy / sum, centre.y, 0.12) << "dot " << p.x << "," << p.y;
        }
    }
}

// Each pose block sets the angles it does not examine to zero, so that a wrong sign or a swapped
// axis shows by itself. The corners of the grid come in the order top left, top right, bottom
// right, bottom left, on which the edge comparisons rely.
TEST(PhotoGeometryTruth, ThePoseMeansWhatItsNamesSay) {
    const PhotoSettings base = plain(1920, 1080);
    const auto length = [](cv::Point2d a, cv::Point2d b) { return std::hypot(a.x - b.x, a.y - b.y); };
    {
        const PhotoGeometry g(with(base, SettingGroup::Pose, "rotate=0,tilt-x=0,tilt-y=0,scale=5"));
        EXPECT_LT(g.dotCentre(0, 0).x, g.dotCentre(239, 0).x) << "x runs from the left";
        EXPECT_GT(g.dotCentre(0, 0).y, g.dotCentre(0, 63).y) << "y runs from the bottom";
        EXPECT_NEAR(g.pixelsPerDot(120, 32), 5.0, 0.01);
        EXPECT_NEAR(g.dotCentre(0, 0).x - g.dotCentre(1, 0).x, -5.0, 0.05);
    }
    {
        const PhotoGeometry g(with(base, SettingGroup::Pose, "rotate=10,tilt-x=0,tilt-y=0"));
        const auto c = g.gridCorners();
        // Image y grows downwards, so higher means smaller. An edge of 240 dots turned by 10
        // degrees rises by 240 * sin(10°), about 42 dots, which passes 100 pixels from about 2.4
        // pixels a dot upwards.
        EXPECT_LT(c[1].y, c[0].y - 100) << "counter-clockwise: the right end higher";
    }
    {
        const PhotoGeometry g(with(base, SettingGroup::Pose, "rotate=0,tilt-x=10,tilt-y=0"));
        const auto c = g.gridCorners();
        EXPECT_GT(length(c[0], c[1]), length(c[3], c[2]) + 10) << "the top edge nearer, so wider";
    }
    {
        const PhotoGeometry g(with(base, SettingGroup::Pose, "rotate=0,tilt-x=0,tilt-y=10"));
        const auto c = g.gridCorners();
        EXPECT_GT(length(c[1], c[2]), length(c[0], c[3]) + 2) << "the right edge nearer, so taller";
    }
    {
        const PhotoGeometry g(with(base, SettingGroup::Pose, "shift-x=1500"));
        EXPECT_FALSE(g.glassInView());
    }
    {
        const PhotoGeometry g(with(base, SettingGroup::Optics, "distortion=-0.3"));
        // Two opposite corners of the 240 x 64 grid and a point between whole dots go to the
        // picture and back. With the lens bending the picture, this holds only if the inverse
        // mapping undoes the distortion as well as the pose.
        for (const auto& p : {cv::Point2d(0, 0), cv::Point2d(240, 64), cv::Point2d(17.25, 3.5)}) {
            const cv::Point2d back = g.panelOf(g.pixelOf(p));
            EXPECT_NEAR(back.x, p.x, 1e-6);
            EXPECT_NEAR(back.y, p.y, 1e-6);
        }
    }
}

// A photo as the check gets it, with the default light, lens, noise and JPEG.
TEST(PanelFaultsInAPhoto, ShowWhereTheDotMapPutsThem) {
    PhotoSettings settings;
    settings.width = 1280;
    settings.height = 720;
    settings.pose.pixelsPerDot = 4.5;
    const PhotoRenderer renderer(
        settings, faultsOf({"stuck:100,30", "stuck-row:10", "dead:50,50", "dead-column:200", "faint:10,35,40,60"}));
    const auto& g = renderer.geometry();
    const Framebuffer all = filled();
    const cv::Mat cleared = renderer.photograph(Framebuffer{}, 1).image;
    const cv::Mat full = renderer.photograph(all, 2).image;
    ASSERT_EQ(cleared.cols, 1280);
    ASSERT_EQ(cleared.rows, 720);

    // Against its neighbours three dots away on each side.
    const auto standsOut = [&](const cv::Mat& photo, int x, int y) {
        double around = 0;
        // Taking neighbours on opposite sides cancels a steady slope of light across the panel, so
        // what remains belongs to the dot itself.
        for (const auto& d : {cv::Point(3, 0), cv::Point(-3, 0), cv::Point(0, 3), cv::Point(0, -3)})
            around += brightness(photo, g.dotCentre(x + d.x, y + d.y)) / 4;
        return brightness(photo, g.dotCentre(x, y)) - around;
    };
    EXPECT_LT(standsOut(cleared, 100, 30), -40) << "a stuck dot is dark on a cleared screen";
    // The neighbours to the left and right are stuck too, so the row is compared with a dot three
    // rows above it. The dead column below is likewise compared with a dot three columns aside.
    EXPECT_LT(brightness(cleared, g.dotCentre(130, 10)) - brightness(cleared, g.dotCentre(130, 13)), -40)
        << "a stuck row is dark on a cleared screen";
    EXPECT_GT(standsOut(full, 50, 50), 40) << "a dead dot stays light on a full screen";
    EXPECT_GT(brightness(full, g.dotCentre(200, 20)) - brightness(full, g.dotCentre(203, 20)), 40)
        << "a dead column stays light on a full screen";

    // The difference between the cleared and the full photo at one dot removes the background and
    // the uneven light, leaving the contrast the panel gives there. The dots compared below share
    // row 47: x = 25 is in the faint area, x = 60 outside it.
    const auto contrastAt = [&](int x, int y) {
        return brightness(cleared, g.dotCentre(x, y)) - brightness(full, g.dotCentre(x, y));
    };
    EXPECT_LT(contrastAt(25, 47), 0.5 * contrastAt(60, 47)) << "a faint area below half the panel's contrast";
    EXPECT_GT(contrastAt(25, 47), 0.15 * contrastAt(60, 47)) << "yet not gone";

    // The same faults are now read from the dot map itself, before light, lens and noise come in,
    // so that a disagreement can be traced to the map or to the photo.
    const DotLevels cleardLevels = renderer.levels(Framebuffer{});
    const DotLevels fullLevels = renderer.levels(all);
    EXPECT_TRUE(cleardLevels.dark(100, 30));
    EXPECT_TRUE(cleardLevels.dark(0, 10));
    EXPECT_FALSE(cleardLevels.dark(101, 30));
    EXPECT_FALSE(fullLevels.dark(50, 50));
    EXPECT_FALSE(fullLevels.dark(200, 0));
    EXPECT_TRUE(fullLevels.dark(201, 0));
    EXPECT_LT(fullLevels.level(25, 47), 0.5f);
    // The bound stays below full darkness because this test, unlike those built on plain(), keeps
    // the default variation between dots.
    EXPECT_GT(fullLevels.level(60, 47), 0.8f);
}

TEST(PhotoOfThePanel, TheGapBetweenDotsIsNotAnUnlitDot) {
    PhotoSettings s = with(plain(1920, 1080), SettingGroup::Pose, "scale=10,rotate=0,tilt-x=0,tilt-y=0");
    s.panel.dotFill = 0.8;
    const PhotoRenderer renderer(s);
    const cv::Mat photo = renderer.scene(Framebuffer{});
    const cv::Point2d dot = renderer.geometry().dotCentre(120, 32);
    // Whole numbers in both coordinates name the point where four dots meet, as dot 120 spans 120
    // to 121. The gap is widest there.
    const cv::Point2d gap = renderer.geometry().pixelOf({121.0, 31.5 + 0.5});
    EXPECT_GT(brightness(photo, gap) - brightness(photo, dot), 4);
    s.panel.dotFill = 1.0;
    // Only the fill differs from the first renderer, so the two positions measured above still
    // hold. With the dots filling their cells, the difference has to vanish.
    const cv::Mat solid = PhotoRenderer(s).scene(Framebuffer{});
    EXPECT_NEAR(brightness(solid, gap), brightness(solid, dot), 1.0);
}

TEST(PhotoOfThePanel, IsTheSameForTheSameSeedAndFrameWhateverTheThreads) {
    PhotoSettings settings;
    settings.width = 640;
    settings.height = 480;
    settings.pose.pixelsPerDot = 2.5;
    const PhotoRenderer renderer(settings, faultsOf({"faint:0,0,100,30"}));
    Framebuffer face;
    // x / 4 goes no higher than 59, so the slanted line stays within the 64 rows.
    for (int x = 0; x < 240; x += 3) face.set(x, x / 4, true);

    // OpenCV's thread count belongs to the whole process, so it is put back before the checks, and
    // later tests run with the count they would have had.
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    const cv::Mat one = renderer.scene(face);
    const auto first = renderer.photograph(face, 7).jpeg;
    cv::setNumThreads(4);
    const cv::Mat four = renderer.scene(face);
    const auto again = renderer.photograph(face, 7).jpeg;
    cv::setNumThreads(threads);

    EXPECT_EQ(cv::norm(one, four, cv::NORM_INF), 0);
    EXPECT_EQ(first, again);
    EXPECT_NE(renderer.photograph(face, 8).jpeg, first) << "every frame has its own noise";
    const cv::Mat scene = renderer.scene(face);
    // Both exposures start from one finished scene, so the difference can only come from the frame
    // number given to the exposure.
    EXPECT_GT(cv::norm(renderer.expose(scene, 1), renderer.expose(scene, 2), cv::NORM_L1), 0);
    settings.seed = 2;
    EXPECT_NE(PhotoRenderer(settings, faultsOf({"faint:0,0,100,30"})).photograph(face, 7).jpeg, first);
}

// Only the size of the result is checked. At scale=40 the 240 dots would span about 9600 pixels
// against a picture 320 wide, so much of what is rendered lies outside the image.
TEST(PhotoOfThePanel, RendersEveryPoseWithinTheSettingsBounds) {
    const char* poses[] = {
        "scale=40,tilt-x=30,tilt-y=-30",  // the panel reaches behind the lens
        "scale=0.5,rotate=45",
        "shift-x=-4096,shift-y=4096",
        "fov=5,scale=2",
        "fov=120,scale=1",
    };
    for (const char* pose : poses) {
        PhotoSettings s = with(PhotoSettings{}, SettingGroup::Pose, pose);
        s.width = 320;
        s.height = 240;
        const Photo photo = PhotoRenderer(s).photograph(filled(), 0);
        ASSERT_EQ(photo.image.size(), cv::Size(320, 240)) << pose;
    }
}

// The screen is empty, so a lit pixel can only come from the cursor. It shows in the first half of
// each second and is gone from 500 to 999 ms; as it starts at x = 8 and is eight dots long, x = 10
// lies in it and x = 16 is the first dot past it.
TEST(PanelFace, ShowsTheCursorInTheBlinksPhaseAtThatTime) {
    using namespace std::chrono_literals;
    display::CursorView cursor;
    cursor.shape = display::CursorView::Shape::Underline;
    cursor.x = 8;
    cursor.y = 20;
    const Framebuffer screen;
    cursor.blinking = false;
    EXPECT_TRUE(panelFace(screen, cursor, 700ms).pixel(10, 20)) << "a steady cursor always shows";
    cursor.blinking = true;
    EXPECT_TRUE(panelFace(screen, cursor, 0ms).pixel(10, 20));
    EXPECT_FALSE(panelFace(screen, cursor, 500ms).pixel(10, 20));
    EXPECT_FALSE(panelFace(screen, cursor, 999ms).pixel(10, 20));
    EXPECT_TRUE(panelFace(screen, cursor, 1000ms).pixel(10, 20));
    EXPECT_FALSE(panelFace(screen, cursor, 1000ms).pixel(16, 20)) << "eight dots long";
}

}  // namespace
}  // namespace sim::camera
