/*
 * Freezes a camera's automatic controls through V4L2 ioctls and reports one line of text for each.
 * The path is checked to be a video device before it is opened, and must then answer a capability
 * query. Each table entry is handled on its own: read the value, switch the automatic off, write
 * the value back, read what the device now holds. A failure with one control does not keep the
 * next from being tried.
 */
#include "tools/kelvo-check/camera/v4l2_controls.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvo_check::camera {
namespace {

constexpr unsigned kV4l2Major = 81;

struct Automatic {
    const char* name;
    uint32_t automatic;    // the control that switches the automatic
    int32_t manual;        // its value for "manual"
    uint32_t value;        // the control that holds the value (0: none)
    const char* unit;
};

constexpr Automatic kAutomatics[] = {
    {"exposure", V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL, V4L2_CID_EXPOSURE_ABSOLUTE, " (100 us)"},
    {"gain", V4L2_CID_AUTOGAIN, 0, V4L2_CID_GAIN, ""},
    {"focus", V4L2_CID_FOCUS_AUTO, 0, V4L2_CID_FOCUS_ABSOLUTE, ""},
    {"white balance", V4L2_CID_AUTO_WHITE_BALANCE, 0, V4L2_CID_WHITE_BALANCE_TEMPERATURE, " K"},
};

// A signal can interrupt an ioctl before it is done; such calls are repeated, and other errors go
// to the caller with errno intact.
int xioctl(int fd, unsigned long request, void* arg) {
    int rc;
    do rc = ::ioctl(fd, request, arg);
    while (rc < 0 && errno == EINTR);
    return rc;
}

// An inactive control still passes, which matters because drivers often mark a value inactive
// while its automatic runs.
bool usable(int fd, uint32_t id) {
    v4l2_queryctrl q{};
    q.id = id;
    return xioctl(fd, VIDIOC_QUERYCTRL, &q) == 0 && !(q.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY));
}

// On failure `value` keeps what the caller put there; fix() relies on this for its fallback.
bool get(int fd, uint32_t id, int32_t& value) {
    v4l2_control c{};
    c.id = id;
    if (xioctl(fd, VIDIOC_G_CTRL, &c) != 0) return false;
    value = c.value;
    return true;
}

bool set(int fd, uint32_t id, int32_t value) {
    v4l2_control c{};
    c.id = id;
    c.value = value;
    return xioctl(fd, VIDIOC_S_CTRL, &c) == 0;
}

std::string fix(int fd, const Automatic& a) {
    const std::string name = a.name;
    const bool hasAutomatic = usable(fd, a.automatic);
    const bool hasValue = a.value && usable(fd, a.value);
    if (!hasAutomatic && !hasValue) return name + ": the device has no such control";
    int32_t mode = 0;
    // Anything but manual counts as automatic: exposure has several such modes, so aperture
    // priority (3) differs from manual (1) and is switched off too.
    const bool wasAutomatic = hasAutomatic && get(fd, a.automatic, mode) && mode != a.manual;
    // The value the automatic reached, read before it is switched off.
    int32_t value = 0;
    const bool valueKnown = hasValue && get(fd, a.value, value);
    // Returns before the value is written, while errno still holds the reason for the refusal.
    if (wasAutomatic && !set(fd, a.automatic, a.manual))
        return name + ": automatic, and it cannot be switched off (" + std::strerror(errno) + ")";
    // Some drivers take the value only once the automatic is off.
    if (valueKnown) set(fd, a.value, value);
    int32_t now = value;
    // Read back because a driver may round or clamp what it was given; if the read fails, the
    // earlier value is reported.
    if (hasValue) get(fd, a.value, now);
    std::string line = name + (valueKnown || hasValue ? " " + std::to_string(now) + a.unit : "");
    line += wasAutomatic ? " (fixed; was automatic)" : " (fixed)";
    return line;
}

}  // namespace

// stat() follows symbolic links, so a link to a video device is accepted as well.
bool isV4l2Device(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == kV4l2Major;
}

std::vector<std::string> fixV4l2Controls(const std::string& devicePath) {
    // Only a video device is opened: opening some other device node can
    // start what it drives.
    if (!isV4l2Device(devicePath)) return {"controls: " + devicePath + " is no V4L2 device; nothing fixed"};
    // Opened without blocking, not inherited by programs started later, and never made the
    // controlling terminal.
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {"controls: " + devicePath + " cannot be opened to fix them (" + std::strerror(errno) + ")"};
    v4l2_capability caps{};
    std::vector<std::string> lines;
    // Only whether the device answers counts here; the capabilities themselves are not examined.
    if (xioctl(fd, VIDIOC_QUERYCAP, &caps) != 0) {
        lines.push_back("controls: " + devicePath + " is no V4L2 device; nothing fixed");
    } else {
        for (const Automatic& a : kAutomatics) lines.push_back(fix(fd, a));
    }
    ::close(fd);
    return lines;
}

}  // namespace kelvo_check::camera
