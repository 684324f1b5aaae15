// How a camera over the panel takes its photos: where it is (pose), what
// its lens and sensor do (optics), and what the panel looks like (panel).
// Every setting has a name, a range and a default that makes an ordinary
// station photo: slightly turned and tilted, a little out of focus, with
// the lens's vignetting, an uneven light, a reflection and sensor noise.
//
// Free of OpenCV, so that a program can take and check these settings
// whether or not it was built with the renderer (photo_renderer.h).
#ifndef ZADEVAZAD_SIM_CAMERA_PHOTO_SETTINGS_H
#define ZADEVAZAD_SIM_CAMERA_PHOTO_SETTINGS_H

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sim::camera {

// Where the camera is.  The panel's centre is seen at the image's centre
// moved by (shiftX, shiftY); a positive rotation turns the panel
// counter-clockwise in the photo; a positive tiltX brings the panel's top
// edge nearer to the camera (so it looks wider than the bottom), a
// positive tiltY its right edge.
struct CameraPose {
    double pixelsPerDot = 6.0;  // camera pixels per dot pitch at the panel's centre
    double rotationDeg = 1.2;
    double tiltXDeg = 2.5;
    double tiltYDeg = -1.5;
    double shiftX = 0.0;  // camera pixels, to the right
    double shiftY = 0.0;  // camera pixels, downwards
    double fieldOfViewDeg = 50.0;  // across the image's width: how strong the perspective is
};

// The lens, the light and the sensor.
struct Optics {
    double blur = 0.8;            // defocus: the Gaussian's sigma, in camera pixels
    double vignetting = 0.25;     // share of the light lost in the image's corners
    double gradient = 0.12;       // share of the light lost from one side of the image to the other
    double gradientAngleDeg = 30;  // the direction the light falls off towards (0: to the right, 90: downwards)
    double glare = 0.15;          // a reflection's peak brightness, as a share of white
    double glareX = 0.70;         // its centre, as shares of the image's width and height
    double glareY = 0.30;
    double glareSize = 0.12;      // its radius (one sigma), as a share of the image's width
    double distortion = 0.0;      // the lens's radial distortion k1 (negative: barrel)
    double exposure = 1.0;        // brightness factor on everything
    double flicker = 0.01;        // frame-to-frame spread of the brightness (standard deviation, as a
                                  // share), as under lamps on the mains and an auto-exposure hunting
    double noise = 2.0;           // sensor noise at mid-grey, standard deviation in 8-bit levels
    int jpegQuality = 85;         // 1-100
};

// The panel itself: the glass, its dots and the frame around it.
struct PanelLook {
    double contrast = 1.0;       // how dark a dark dot is, from an unlit one (0) to the panel's full dark (1)
    double dotFill = 0.90;       // a dot's width as a share of the dot pitch; the rest is the gap
    double dotVariation = 0.03;  // dot-to-dot spread of the contrast (standard deviation, as a share)
    double glassMargin = 3.0;    // dots of bare glass around the dot grid
    double bezel = 10.0;         // the bezel's width in dots, around the glass
};

struct PhotoSettings {
    int width = 1920;
    int height = 1080;
    CameraPose pose;
    Optics optics;
    PanelLook panel;
    // Decides the panel's own dot-to-dot spread and every frame's noise: the
    // same seed, settings and screen give the same photo.
    uint64_t seed = 1;
};

// How often a running camera takes a photo, and how late each shows the
// screen (see camera_feed.h).
struct CameraTiming {
    int framesPerSecond = 15;
    // From the screen's change to the first frame that shows it.
    std::chrono::milliseconds lag{100};
};

inline constexpr int kMinFramesPerSecond = 1;
inline constexpr int kMaxFramesPerSecond = 60;
inline constexpr std::chrono::milliseconds kMaxLag{1000};

inline constexpr int kMinPhotoSide = 16;
inline constexpr int kMaxPhotoSide = 4096;

// The named settings, for a command line: each belongs to one group.
enum class SettingGroup { Pose, Optics, Panel };

struct SettingInfo {
    SettingGroup group;
    std::string_view name;
    double low, high;
    std::string_view meaning;
};

std::span<const SettingInfo> photoSettingNames();

// "NAME=VALUE[,NAME=VALUE...]" with names of `group` (see photoSettingNames()):
// false with *error saying what is wrong, the settings then unchanged.
bool applyPhotoSettings(PhotoSettings& settings, SettingGroup group, std::string_view list, std::string* error);

// "WIDTHxHEIGHT", each side from kMinPhotoSide to kMaxPhotoSide.
bool parsePhotoSize(std::string_view text, int* width, int* height);

// The names of `group` with their ranges, one a line, for --help.
std::string describeSettings(SettingGroup group, std::string_view indent);

}  // namespace sim::camera

#endif
