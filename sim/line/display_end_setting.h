// What the environment asks of the built-in display:
//
//   ZADEVAZAD_SCREEN          PATH: keep a PNG picture of the screen there
//   ZADEVAZAD_SCREEN_SCALE    N: the picture N times larger (1-16, default 1)
//   ZADEVAZAD_SCREEN_COLOURS  bw or lcd (default bw at scale 1, lcd above);
//                             ZADEVAZAD_SCREEN_COLORS is the same
//   ZADEVAZAD_VIEW            [HOST:]PORT: serve the screen live to web
//                             browsers; off: never (an interactive console
//                             has one on a free loopback port otherwise)
#ifndef ZADEVAZAD_SIM_LINE_DISPLAY_END_SETTING_H
#define ZADEVAZAD_SIM_LINE_DISPLAY_END_SETTING_H

#include "sim/display/display.h"
#include "sim/display/png_snapshot_writer.h"

#include <functional>
#include <string>
#include <vector>

namespace sim {

inline constexpr const char* kScreenVariable = "ZADEVAZAD_SCREEN";
inline constexpr const char* kViewVariable = "ZADEVAZAD_VIEW";
inline constexpr const char* kScreenScaleVariable = "ZADEVAZAD_SCREEN_SCALE";
inline constexpr const char* kScreenColoursVariable = "ZADEVAZAD_SCREEN_COLOURS";
inline constexpr const char* kScreenColorsVariable = "ZADEVAZAD_SCREEN_COLORS";
inline constexpr const char* kViewOff = "off";
// Where the view of an interactive console listens unless told.
inline constexpr const char* kAutomaticViewAddress = "127.0.0.1:0";

// The built-in display and what shows its screen beside the line.
struct DisplayEndOptions {
    display::DisplayOptions display;
    display::PictureOptions picture;  // an empty path: no picture
    // Who gave the path, to name in messages about the picture.
    std::string pictureSetting = "display picture";
    // Where to serve the screen live to web browsers ([HOST:]PORT); empty
    // for nowhere.  viewSetting names where the address came from.
    std::string viewAddress;
    std::string viewSetting;
};

// A variable's value, or null when it is unset.
using EnvironmentLookup = std::function<const char*(const char*)>;

// Each problem goes into *problems as one line naming its variable.  A path
// where no picture can be kept (a device, FIFO, socket, folder, a folder
// that is missing or not writable) gives no picture at all; a bad scale or
// colour falls back to the default.  `interactive`: a person watches, and
// gets the live view on a free loopback port unless ZADEVAZAD_VIEW says.
DisplayEndOptions displayEndOptionsFrom(const EnvironmentLookup& lookup, std::vector<std::string>* problems,
                                        bool interactive = false);

// The same from the process's environment, problems on standard error.
DisplayEndOptions displayEndOptionsFromEnvironment(bool interactive = false);

}  // namespace sim

#endif
