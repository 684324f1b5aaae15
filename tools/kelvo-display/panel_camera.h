// kelvo-display --camera: a camera over the emulated panel, the stand-in of
// a station's camera.  It photographs whatever the display shows (with the
// panel's own faults, if given) and serves the photos as an MJPEG stream
// over HTTP.  Built only where OpenCV is; elsewhere it says what is missing.
#ifndef ZADEVAZAD_TOOLS_KELVO_DISPLAY_PANEL_CAMERA_H
#define ZADEVAZAD_TOOLS_KELVO_DISPLAY_PANEL_CAMERA_H

#include "sim/display/cursor_view.h"
#include "sim/display/framebuffer.h"
#include "tools/kelvo-display/options.h"

#include <chrono>
#include <memory>
#include <string>

namespace kelvo_display {

class PanelCamera {
public:
    virtual ~PanelCamera() = default;
    // Where the stream is, as the tool announces it.
    virtual std::string place() const = 0;
    // The screen at `now` on the display's clock, which began at the
    // `origin` given to startPanelCamera(); from the display's thread.
    virtual void show(const sim::display::Framebuffer& screen, const sim::display::CursorView& cursor,
                      sim::Nanos now) = 0;
};

// Whether this kelvo-display was built with its camera.
bool panelCameraBuilt();
// What to do to have it, for a build without.
extern const char* const kPanelCameraMissing;

// Listens at options.camera and starts the camera.  Throws
// std::runtime_error saying what failed (a port in use); never called in a
// build without the camera.
std::unique_ptr<PanelCamera> startPanelCamera(const Options& options, std::chrono::steady_clock::time_point origin);

}  // namespace kelvo_display

#endif
