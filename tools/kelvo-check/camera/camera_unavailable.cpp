// kelvo-check built without OpenCV: the same interface, and a camera that
// cannot be had.
#include "tools/kelvo-check/camera/camera.h"

namespace kelvo_check::camera {

// The unique_ptr member needs this type complete where the destructor is defined below. It holds a
// result because calibrate() and calibration() return a reference, which must name something that
// lives as long as the camera.
struct Camera::Impl {
    CameraCalibration result;
};

bool cameraBuiltIn() { return false; }

// The constructor is private and open() doesn't call it, so callers get null plus the message. The
// members below complete the interface; their default results read as ok false or kNotSeen.
std::unique_ptr<Camera> Camera::open(const std::string&, const CameraOptions&, int, std::string& error) {
    error = "this kelvo-check was built without its camera (OpenCV was not found): install libopencv-dev and build "
            "it again";
    return nullptr;
}

Camera::Camera(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Camera::~Camera() = default;
std::string Camera::description() const { return {}; }
std::vector<std::string> Camera::settings() const { return {}; }
std::vector<std::string> Camera::takeNotices() { return {}; }
void Camera::stop() {}
ShotResult Camera::takeShot(Shot, Clock::time_point) { return {}; }
const CameraCalibration& Camera::calibrate() { return impl_->result; }
const CameraCalibration& Camera::calibration() const { return impl_->result; }
PictureResult Camera::checkPicture(const sim::display::Framebuffer&, const sim::display::CursorView&, Clock::time_point,
                                   bool, bool) {
    return {};
}

}  // namespace kelvo_check::camera
