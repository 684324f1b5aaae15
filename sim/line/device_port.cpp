/*
 * Holds one tty from open to restore: the descriptor, the termios found on it and the UART
 * settings last put on it. open() fills this state afresh each time, apply() moves the device to
 * the UART's settings, and drop(), close() or the destructor put the saved termios back. applied_
 * is what noteSpeedInUse() and drainTime() later calculate from. mu_ and closed_ settle who
 * restores when close() meets a settings change. Errors are sorted by errno, so that a device that
 * has gone away is told apart from one that refuses a request.
 */
#include "sim/line/device_port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/notice_sink.h"
#include "base/visible_text.h"
#include "sim/line/device_termios.h"
#include "sim/wire/line_timing.h"

namespace sim {

namespace {

constexpr uint8_t kModemLinesPresent = kModemCts | kModemDsr | kModemDcd;

// Where the device is missing rather than wrong: it may come (back).
bool meansGone(int error) { return error == ENOENT || error == ENODEV || error == ENXIO || error == EIO; }

// A device without modem lines (a pty) answers these; nothing to tell.
bool meansNoModemLines(int error) { return error == ENOTTY || error == EINVAL; }

}  // namespace

// shown_ is made from the member path_, since the parameter has been moved from by then; this
// relies on path_ being declared before shown_.
DevicePort::DevicePort(std::string name, std::string path)
    : name_(std::move(name)), path_(std::move(path)), shown_(visibleText(path_)) {}

DevicePort::~DevicePort() {
    std::lock_guard lock(mu_);
    const int fd = fd_.exchange(-1);
    if (fd < 0) return;
    // Skipped after a close() that got the lock, which restores but leaves the descriptor open for
    // this destructor to close.
    if (!restored_) (void)setTermios(fd, TCSANOW, saved_);
    ::close(fd);
}

DevicePort::OpenResult DevicePort::open(std::string& error) {
    // O_NONBLOCK keeps the open from waiting for a carrier, and the reads and writes on this
    // descriptor from blocking later.
    int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Kept first, because the calls that build the message may change errno.
        const int e = errno;
        error = std::strerror(e);
        return meansGone(e) ? OpenResult::kGone : OpenResult::kFailed;
    }
    termios saved{};
    OpenResult result = OpenResult::kOpen;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result = errno == EWOULDBLOCK ? OpenResult::kBusy : OpenResult::kFailed;
        error = std::strerror(errno);
    } else if (tcgetattr(fd, &saved) != 0) {
        result = meansGone(errno) ? OpenResult::kGone : OpenResult::kFailed;
        error = std::string("not a serial device (") + std::strerror(errno) + ")";
    } else {
        // Raw at once, so that nothing the device sends is taken for line
        // editing before the UART's settings arrive.
        termios raw = saved;
        makeRaw(raw);
        (void)setTermios(fd, TCSANOW, raw);
    }
    // closed_ is looked at under the lock, so a close() that came during the open leaves fd_ at
    // -1.
    std::lock_guard lock(mu_);
    if (result != OpenResult::kOpen || closed_) {
        ::close(fd);
        return result;
    }
    // What was learned about the device before counts no more: modem lines are asked for again,
    // and a break that is on is set again. reportedApplyError_ and speedsNoted_ live on, so a
    // reconnect doesn't repeat those notices.
    saved_ = saved;
    fd_ = fd;
    restored_ = false;
    haveApplied_ = false;
    breakApplied_ = false;
    modemStatusWorks_ = true;
    reportedModemControl_ = false;
    return result;
}

void DevicePort::drop() {
    std::lock_guard lock(mu_);
    // Restoring needs the descriptor, so it comes before the exchange; the -1 left behind is what
    // sends the end's thread to reconnecting.
    restoreLocked();
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

std::string DevicePort::apply(const LineSettings& settings) {
    const termios t = deviceTermios(saved_, settings);
    const DeviceSpeed speed = deviceSpeedFor(effectiveDivisor(settings));
    std::lock_guard lock(mu_);
    const int fd = fd_;
    // An empty result means nothing was put on the device, and the caller then logs nothing.
    if (closed_ || fd < 0) return {};
    // Setting the speed can move DTR and RTS on some drivers; they are put
    // where the UART has them before and after.  The end's thread has let
    // the bytes before these settings drain already.
    applyModemControl(fd, settings);
    if (setTermios(fd, TCSANOW, t) != 0) {
        // EIO is left out because it means the device is going away, which the end reports itself.
        // After one notice further failures are silent until a change succeeds.
        if (!reportedApplyError_ && errno != EIO)
            sim::notice("%s: cannot set %s to %u baud %u%c%u: %s\n", name_.c_str(), shown_.c_str(),
                        unsigned(speed.baud), unsigned(settings.dataBits), settings.parity,
                        unsigned(settings.stopBits), std::strerror(errno));
        reportedApplyError_ = true;
    } else {
        reportedApplyError_ = false;
    }
    applyModemControl(fd, settings);
    if (settings.breakOn != breakApplied_) {
        if (ioctl(fd, settings.breakOn ? TIOCSBRK : TIOCCBRK) != 0 && !meansNoModemLines(errno) && errno != EIO &&
            !reportedModemControl_) {
            sim::notice("%s: cannot set the break on %s: %s\n", name_.c_str(), shown_.c_str(),
                        std::strerror(errno));
            reportedModemControl_ = true;
        }
        // Noted even when the ioctl failed, so a device without break is asked again only when the
        // break next changes.
        breakApplied_ = settings.breakOn;
    }
    applied_ = settings;
    haveApplied_ = true;
    // A close() that gave up waiting for this change left the restore here.
    if (closed_) {
        restoreLocked();
        return {};
    }

    char text[96];
    std::snprintf(text, sizeof text, "%u baud %u%c%u, DTR %s, RTS %s%s", unsigned(speed.baud),
                  unsigned(settings.dataBits), settings.parity, unsigned(settings.stopBits),
                  settings.dtr ? "on" : "off", settings.rts ? "on" : "off", settings.breakOn ? ", break" : "");
    return text;
}

void DevicePort::applyModemControl(int fd, const LineSettings& settings) {
    // With DTR on and RTS off, raise is TIOCM_DTR and lower is TIOCM_RTS, so one request sets and
    // the other clears, and no other line is touched. With both on, lower is 0 and its request is
    // skipped.
    const int raise = (settings.dtr ? TIOCM_DTR : 0) | (settings.rts ? TIOCM_RTS : 0);
    const int lower = (TIOCM_DTR | TIOCM_RTS) & ~raise;
    for (auto [request, bits] : {std::pair{TIOCMBIS, raise}, std::pair{TIOCMBIC, lower}}) {
        if (bits == 0 || ioctl(fd, request, &bits) == 0) continue;
        if (meansNoModemLines(errno) || errno == EIO || reportedModemControl_) continue;
        sim::notice("%s: cannot set DTR and RTS on %s: %s\n", name_.c_str(), shown_.c_str(),
                    std::strerror(errno));
        reportedModemControl_ = true;
    }
}

std::optional<uint8_t> DevicePort::modemStatus() {
    const int fd = fd_;
    if (fd < 0) return std::nullopt;
    if (!modemStatusWorks_) return kModemLinesPresent;
    int status = 0;
    if (ioctl(fd, TIOCMGET, &status) == 0)
        return uint8_t(((status & TIOCM_CTS) ? kModemCts : 0) | ((status & TIOCM_DSR) ? kModemDsr : 0) |
                       ((status & TIOCM_RI) ? kModemRi : 0) | ((status & TIOCM_CD) ? kModemDcd : 0));
    // Other errors leave modemStatusWorks_ alone, so the next poll tries again; only a device that
    // lacks the lines is given up on, until the next open.
    if (!meansNoModemLines(errno)) return std::nullopt;
    modemStatusWorks_ = false;
    return kModemLinesPresent;
}

void DevicePort::noteSpeedInUse() {
    if (!haveApplied_) return;
    const uint32_t divisor = effectiveDivisor(applied_);
    const DeviceSpeed speed = deviceSpeedFor(divisor);
    // insert() gives false for a divisor already noted, which keeps the notice to one for each
    // divisor.
    if (speed.exact || !speedsNoted_.insert(divisor).second) return;
    sim::notice("%s: %u/%u = %.1f baud is no standard speed; %s runs at %u baud instead\n", name_.c_str(),
                unsigned(kBaudAtDivisorOne), unsigned(divisor), baudOf(applied_), shown_.c_str(),
                unsigned(speed.baud));
}

int DevicePort::outputQueued() const {
    const int fd = fd_;
    int queued = 0;
    if (fd < 0 || ioctl(fd, TIOCOUTQ, &queued) != 0) return 0;
    return queued;
}

Nanos DevicePort::drainTime(int bytes) const {
    if (bytes <= 0) return Nanos(0);
    const LineSettings settings = haveApplied_ ? applied_ : LineSettings{};
    // The speed the device really runs at, not the UART's exact rate. Frames are counted in half
    // bits, hence the 2.0 below: 96 bytes of 20 half bits at 9600 baud take 96 * 20 / 19200 = 0.1
    // s. The 1 ms minimum keeps a caller that waits and asks again from spinning.
    const double baud = haveApplied_ ? deviceSpeedFor(effectiveDivisor(settings)).baud : kBaudAtDivisorOne;
    const double seconds = double(bytes) * frameHalfBits(settings) / (2.0 * baud);
    return std::max(Nanos(std::chrono::milliseconds(1)), Nanos(int64_t(seconds * 1e9)));
}

void DevicePort::discardOutput() {
    const int fd = fd_;
    if (fd >= 0) (void)tcflush(fd, TCOFLUSH);
}

// Taken within the bound, the lock is only ever held for a moment (no
// setting waits for the device to drain); a driver that hangs in a change is
// left to restore on its way out.
void DevicePort::close(std::chrono::steady_clock::time_point until) {
    // Set before trying for the lock: if the wait runs out, the holder in apply() still finds it
    // set and restores.
    closed_ = true;
    std::unique_lock lock(mu_, std::defer_lock);
    if (!lock.try_lock_until(until)) return;
    restoreLocked();
}

void DevicePort::restoreLocked() {
    const int fd = fd_;
    if (fd < 0 || restored_) return;
    (void)setTermios(fd, TCSANOW, saved_);
    // Set whatever setTermios() returned, so the restore is tried once for each open.
    restored_ = true;
}

}  // namespace sim
