// kelvo-display built without OpenCV: no camera, and a clear word on what
// would give it one.
#include "tools/kelvo-display/panel_camera.h"

#include <stdexcept>

namespace kelvo_display {

bool panelCameraBuilt() { return false; }

const char* const kPanelCameraMissing =
    "this kelvo-display was built without its camera, which needs OpenCV and libjpeg: install them (apt-get "
    "install libopencv-dev libjpeg-dev) and build again (./test.sh builds everything)";

std::unique_ptr<PanelCamera> startPanelCamera(const Options&, std::chrono::steady_clock::time_point) {
    throw std::runtime_error(kPanelCameraMissing);
}

}  // namespace kelvo_display
