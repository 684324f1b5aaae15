// The command line of kelvo-display.
#ifndef ZADEVAZAD_TOOLS_KELVO_DISPLAY_OPTIONS_H
#define ZADEVAZAD_TOOLS_KELVO_DISPLAY_OPTIONS_H

#include "tools/common/command_line.h"
#include "sim/camera/panel_faults.h"
#include "sim/camera/photo_settings.h"
#include "sim/display/png_writer.h"
#include "sim/view/view_address.h"
#include "sim/wire/line_end.h"

#include <chrono>
#include <optional>
#include <string>

namespace kelvo_display {

inline constexpr uint32_t kDefaultDeviceBaud = 19200;

struct Options {
    // The line leads to a TCP port (--listen: host and port) or to a serial
    // device (--device: devicePath, at deviceLine's speed and frame).
    std::string host = "127.0.0.1";
    std::string port;
    bool rfc2217 = false;  // --rfc2217: the TCP port speaks RFC 2217
    std::string devicePath;
    sim::LineSettings deviceLine;
    std::string pngPath;
    sim::display::PictureStyle pngStyle;
    bool view = false;
    std::optional<sim::view::ViewAddress> http;  // serve the live view for browsers
    // Photos of the panel as a camera over it takes them, served as MJPEG.
    std::optional<sim::view::ViewAddress> camera;
    sim::camera::PhotoSettings photo;
    sim::camera::CameraTiming cameraTiming;
    sim::camera::PanelFaults panelFaults;
    bool log = false;
    bool nak = false;
    std::chrono::milliseconds eraseTime{1000};
};

using ParseResult = tools::ParseResult<Options>;

ParseResult parseOptions(int argc, char** argv);

extern const char* const kUsage;

}  // namespace kelvo_display

#endif
