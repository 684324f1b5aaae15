/*
 * Opens a serial device as a link and gives it back at the end. open() takes the port, applies the
 * line settings, drops waiting input and picks the pacing, and only then builds the link, which
 * owns the port from there on; a failure on the way returns an error text and no link. Reading and
 * writing are left to FdLink, which gets the descriptor from here.
 */
#include "tools/kelvo-check/device_link.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

#include <cerrno>
#include <cstring>

namespace kelvo_check {
namespace {

constexpr const char* kName = "kelvo-check";

// The slave side of a pseudo-terminal (Unix 98 ones have majors 136 to 143).
bool isPseudoTerminal(int fd) {
    // If fstat() fails or this is no character device the answer is false, and open() then leaves
    // the pacing to the kernel.
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

}  // namespace

OpenResult DeviceLink::open(const std::string& path, const sim::LineSettings& settings, const RunClock& clock,
                            int stopFd) {
    OpenResult result;
    // Held by unique_ptr, so each early return below also destroys the port.
    auto port = std::make_unique<sim::DevicePort>(kName, path);
    std::string error;
    switch (port->open(error)) {
    case sim::DevicePort::OpenResult::kOpen: break;
    case sim::DevicePort::OpenResult::kGone: result.error = port->shownPath() + ": no such device (" + error + ")"; return result;
    case sim::DevicePort::OpenResult::kBusy:
        result.error = port->shownPath() + " is busy: another program holds it (" + error + ")";
        return result;
    case sim::DevicePort::OpenResult::kFailed: result.error = port->shownPath() + ": " + error; return result;
    }
    if (port->apply(settings).empty()) {
        result.error = "cannot set " + port->shownPath() + " up";
        return result;
    }
    (void)tcflush(port->fd(), TCIFLUSH);
    const Pacing pacing = isPseudoTerminal(port->fd()) ? Pacing::kNone : Pacing::kByKernel;
    // The constructor is private, which std::make_unique could not reach, hence the plain new.
    result.link.reset(new DeviceLink(clock, stopFd, std::move(port), pacing));
    return result;
}

DeviceLink::DeviceLink(const RunClock& clock, int stopFd, std::unique_ptr<sim::DevicePort> port, Pacing pacing)
    : FdLink(clock, stopFd, pacing), port_(std::move(port)) {
    // The base is constructed before `port_`, so the descriptor is handed over here.
    setFd(port_->fd());
}

void DeviceLink::close() {
    // What is still queued for the panel would only reach it after the end.
    port_->discardOutput();
    // The deadline is an absolute time, kCloseBound from now.
    port_->close(std::chrono::steady_clock::now() + sim::LineEnd::kCloseBound);
}

std::string DeviceLink::describeError(int error) const {
    return port_->shownPath() + " failed: " + std::strerror(error);
}

std::string DeviceLink::describeEnd() const { return port_->shownPath() + " went away"; }

}  // namespace kelvo_check
