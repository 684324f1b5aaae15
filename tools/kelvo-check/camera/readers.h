// The two ways the camera's reader thread reads a source into the store.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_READERS_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_READERS_H

#include "tools/kelvo-check/camera/frame_store.h"

#include <string>

namespace kelvo_check::camera {

// An http:// URL, taken apart; false when it is none this reader takes.
struct HttpUrl {
    std::string host;  // without the brackets of an IPv6 address
    std::string port = "80";
    std::string target = "/";
    std::string login;  // "user:password", decoded, for Basic authentication
};
bool parseHttpUrl(const std::string& url, HttpUrl& parsed);

// The source as messages and records show it: a password in a URL hidden.
std::string shownSource(const std::string& source);

// Reads an MJPEG stream over HTTP until the stop, connecting again after a
// loss.  Returns false, having told the store nothing, when the first
// answer is 200 with content that is no MJPEG stream: another reader may
// take it.
bool readHttpMjpeg(const HttpUrl& url, FrameStore& store);

// Reads through OpenCV's VideoCapture until the stop, opening again after
// a loss; a V4L2 device's controls fixed once the first frames have come.
void readCapture(const std::string& source, FrameStore& store);

}  // namespace kelvo_check::camera

#endif
