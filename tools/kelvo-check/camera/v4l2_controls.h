// A V4L2 camera's automatics switched off for the run: exposure, gain,
// focus and white balance held at the values the automatics had reached,
// so that every photo of the run is taken alike.  Each control is changed
// only where the device has it and lets it be set.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_V4L2_CONTROLS_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_V4L2_CONTROLS_H

#include <string>
#include <vector>

namespace kelvo_check::camera {

// A character device of video4linux's.
bool isV4l2Device(const std::string& path);

// One line per control for the record: "exposure 156 (fixed; was
// automatic)", "focus: the device has none".  The first line says why
// nothing was fixed when the device cannot be opened or is no V4L2 device.
std::vector<std::string> fixV4l2Controls(const std::string& devicePath);

}  // namespace kelvo_check::camera

#endif
