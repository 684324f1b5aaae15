// The panel's faults and the camera's settings as a command line gives
// them: every form taken, everything else refused with a message that
// names what is wrong, and the dot map that the faults make.
#include "sim/camera/panel_faults.h"
#include "sim/camera/photo_settings.h"

#include <gtest/gtest.h>

namespace sim::camera {
namespace {

TEST(PanelFaultText, TakesEveryFormInTheDisplaysCoordinates) {
    struct Case {
        const char* text;
        PanelFault fault;
        const char* described;
    };
    // The four numbers after the kind are two corners, both inside the fault. A single dot has the
    // same corner twice, and dead-column:17 runs from 17,0 to 17,63, the full height.
    const Case cases[] = {
        {"dead:0,0", {FaultKind::DeadDot, 0, 0, 0, 0}, "dead:0,0"},
        {"stuck:239,63", {FaultKind::StuckDot, 239, 63, 239, 63}, "stuck:239,63"},
        {"dead-column:17", {FaultKind::DeadColumn, 17, 0, 17, 63}, "dead-column:17"},
        {"stuck-column:239", {FaultKind::StuckColumn, 239, 0, 239, 63}, "stuck-column:239"},
        {"dead-row:63", {FaultKind::DeadRow, 0, 63, 239, 63}, "dead-row:63"},
        {"stuck-row:5", {FaultKind::StuckRow, 0, 5, 239, 5}, "stuck-row:5"},
        // Corners in either order.
        {"faint:100,40,20,2", {FaultKind::Faint, 20, 2, 100, 40}, "faint:20,2,100,40"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto fault = parsePanelFault(c.text, &error);
        ASSERT_TRUE(fault) << c.text << ": " << error;
        EXPECT_EQ(*fault, c.fault) << c.text;
        // The description is built from the parsed fault, not from the text: faint:100,40,20,2
        // comes back as faint:20,2,100,40, with the smaller corner first.
        EXPECT_EQ(describePanelFault(*fault), c.described);
    }
}

TEST(PanelFaultText, RefusesWhatIsMalformedOrOffTheScreen) {
    struct Case {
        const char* text;
        const char* said;
    };
    // Kinds are matched with their case, and numbers take no sign, space or fraction. A number too
    // large to hold, such as 99999999999, is refused as no number, while 240 is read and then
    // refused for its range.
    const Case cases[] = {
        {"", "is no panel fault"},
        {"dead", "is no panel fault"},
        {"broken:1,2", "is no panel fault: expected dead:X,Y"},
        {"Dead:1,2", "is no panel fault"},
        {"dead:1", "dead needs X,Y in whole numbers"},
        {"dead:1,2,3", "dead needs X,Y"},
        {"dead:1,", "dead needs X,Y"},
        {"dead: 1,2", "dead needs X,Y"},
        {"dead:-1,2", "dead needs X,Y"},
        {"dead:1.5,2", "dead needs X,Y"},
        {"stuck-row:", "stuck-row needs Y"},
        {"faint:1,2,3", "faint needs X0,Y0,X1,Y1"},
        {"dead:240,0", "x must be from 0 to 239"},
        {"stuck:0,64", "y must be from 0 to 63"},
        {"dead-column:99999999999", "dead-column needs X"},
        {"stuck-row:64", "y must be from 0 to 63"},
        {"faint:0,0,240,10", "x must be from 0 to 239"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parsePanelFault(c.text, &error)) << c.text;
        EXPECT_NE(error.find(c.said), std::string::npos) << c.text << " said: " << error;
        // The message quotes the whole text as given, so even the empty one appears, as a pair of
        // quotes.
        EXPECT_NE(error.find(std::string("\"") + c.text + "\""), std::string::npos) << error;
    }
}

TEST(DotMapOfFaults, MarksEachDotAndLetsTheLaterFaultDecideWhereTheyMeet) {
    std::string error;
    PanelFaults faults;
    // The order matters: column 10 comes before row 20, and the faint area before the stuck dot
    // inside it, so each pair tests which fault has the last word.
    for (const char* text : {"dead-column:10", "stuck-row:20", "dead:30,40", "faint:50,0,59,9", "stuck:55,5"})
        faults.push_back(*parsePanelFault(text, &error));
    const DotMap map(faults);

    EXPECT_EQ(map.fate(10, 0), DotFate::Dead);
    EXPECT_EQ(map.fate(10, 63), DotFate::Dead);
    // Dot 10,20 lies on both the dead column and the stuck row.
    EXPECT_EQ(map.fate(10, 20), DotFate::Stuck) << "the stuck row came later";
    EXPECT_EQ(map.fate(0, 20), DotFate::Stuck);
    EXPECT_EQ(map.fate(239, 20), DotFate::Stuck);
    EXPECT_EQ(map.fate(30, 40), DotFate::Dead);
    EXPECT_EQ(map.fate(31, 40), DotFate::Normal);
    EXPECT_EQ(map.fate(55, 5), DotFate::Stuck);
    // Fate and contrast are kept apart. The later stuck fault changes the fate of 55,5 but leaves
    // the low contrast that the faint area gave it.
    EXPECT_LT(map.contrast(55, 5), 0.5f) << "a stuck dot in a faint area is faintly dark";
    EXPECT_LT(map.contrast(50, 0), 0.5f);
    EXPECT_LT(map.contrast(59, 9), 0.5f);
    // The corner 59,9 is the area's last dot, so 60,9 and 59,10 are the first ones outside it and
    // keep full contrast.
    EXPECT_EQ(map.contrast(60, 9), 1.0f);
    EXPECT_EQ(map.contrast(59, 10), 1.0f);

    // The last argument says whether the dot is drawn. The stuck dot is dark although not drawn,
    // the dead one stays light although drawn, and the normal dot 11,0 follows the drawing.
    EXPECT_TRUE(map.dark(10, 20, false));
    EXPECT_FALSE(map.dark(10, 0, true));
    EXPECT_TRUE(map.dark(11, 0, true));
    EXPECT_FALSE(map.dark(11, 0, false));

    // Each faulty dot counts once, however many faults cover it; the expected sum is 404.
    int faulty = 0;
    for (int y = 0; y < DotMap::kHeight; ++y)
        for (int x = 0; x < DotMap::kWidth; ++x) faulty += map.faulty(x, y);
    // A column of 64 and a row of 240 sharing a dot, one dot, and an area
    // of 100 that holds the stuck dot.
    EXPECT_EQ(faulty, 64 + 240 - 1 + 1 + 100);
}

TEST(PhotoSettingText, SetsNamedValuesOfItsGroupOnly) {
    // One settings object goes through all three groups, as it would with several options on a
    // command line.
    PhotoSettings s;
    std::string error;
    ASSERT_TRUE(applyPhotoSettings(s, SettingGroup::Pose, "scale=4.5,rotate=-4,tilt-x=6,shift-y=-20", &error)) << error;
    EXPECT_EQ(s.pose.pixelsPerDot, 4.5);
    EXPECT_EQ(s.pose.rotationDeg, -4);
    EXPECT_EQ(s.pose.tiltXDeg, 6);
    EXPECT_EQ(s.pose.shiftY, -20);
    // The zeros here are real values at the low end of what is allowed, and must not be taken for
    // a setting that was left out.
    ASSERT_TRUE(applyPhotoSettings(s, SettingGroup::Optics, "jpeg=60,noise=0,blur=1.5", &error)) << error;
    EXPECT_EQ(s.optics.jpegQuality, 60);
    EXPECT_EQ(s.optics.noise, 0);
    EXPECT_EQ(s.optics.blur, 1.5);
    ASSERT_TRUE(applyPhotoSettings(s, SettingGroup::Panel, "dot-fill=0.8,bezel=0", &error)) << error;
    // 0.8 has no exact binary form; the comparison holds because the text and the literal round to
    // the same double.
    EXPECT_EQ(s.panel.dotFill, 0.8);
    EXPECT_EQ(s.panel.bezel, 0);
}

TEST(PhotoSettingText, RefusesAWrongItemAndChangesNothing) {
    struct Case {
        SettingGroup group;
        const char* list;
        const char* said;
    };
    // A name from another group is as unknown as a misspelt one: blur belongs to the optics, not
    // the pose. The comma at the end of "scale=5," opens an empty item, which is refused too.
    // "nan" needs a row of its own because it parses as a floating point number, yet lies in no
    // range.
    const Case cases[] = {
        {SettingGroup::Pose, "blur=1", "is no pose setting: expected NAME=VALUE with scale, rotate"},
        {SettingGroup::Pose, "scale", "is no pose setting"},
        {SettingGroup::Pose, "scale=5,", "\"\" is no pose setting"},
        {SettingGroup::Pose, "rotate=4,scale=0.1", "scale must be a number from 0.5 to 40"},
        {SettingGroup::Pose, "scale=abc", "scale must be a number"},
        {SettingGroup::Pose, "scale=nan", "scale must be a number"},
        {SettingGroup::Optics, "jpeg=85.5", "jpeg must be a whole number from 1 to 100"},
        {SettingGroup::Optics, "jpeg=0", "jpeg must be a whole number from 1 to 100"},
        {SettingGroup::Optics, "noise=-1", "noise must be a number from 0 to 50"},
        {SettingGroup::Panel, "dot-fill=1.2", "dot-fill must be a number from 0.5 to 1"},
    };
    for (const auto& c : cases) {
        // Fresh settings for each row, so one row's outcome cannot hide in the next.
        PhotoSettings s;
        std::string error;
        EXPECT_FALSE(applyPhotoSettings(s, c.group, c.list, &error)) << c.list;
        EXPECT_NE(error.find(c.said), std::string::npos) << c.list << " said: " << error;
        // The row "rotate=4,scale=0.1" is the one this is for: its first item is valid, and must
        // not be kept when the second is refused.
        EXPECT_EQ(s.pose.rotationDeg, PhotoSettings{}.pose.rotationDeg) << c.list << ": changed before the refusal";
    }
}

TEST(PhotoSettingText, SizeIsWidthByHeightWithinBounds) {
    int w = 0, h = 0;
    EXPECT_TRUE(parsePhotoSize("640x480", &w, &h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    // 15 and 4097 are numbers outside the bounds. The others break the form: a part missing, a
    // capital X, a third number, a sign or a leading space.
    for (const char* bad : {"640", "640x", "x480", "640X480", "640x480x3", "15x480", "640x4097", "-640x480", " 640x480"})
        EXPECT_FALSE(parsePhotoSize(bad, &w, &h)) << bad;
}

}  // namespace
}  // namespace sim::camera
