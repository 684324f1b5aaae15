// One serial device as a far end holds it: opened without becoming the
// controlling terminal, locked against other programs with flock, made raw
// at once, and its own settings kept to be put back.
//
// Nothing here waits for the device to send what it holds: settings go on
// at once (TCSANOW), and the end's thread waits for the output to drain
// before a change (outputQueued(), drainTime()) where it can give up at the
// stop.  Opening, applying settings and putting the device's own settings
// back happen under one lock, so that close() (on the way out) never
// restores under a settings change or a reopen.  A close() that cannot have
// the lock in time (a driver that hangs in a settings change) leaves the
// restore to whoever holds it, who does it before letting go; nothing is
// put on the device after that.  Everything else is for the end's own thread.
#ifndef ZADEVAZAD_SIM_LINE_DEVICE_PORT_H
#define ZADEVAZAD_SIM_LINE_DEVICE_PORT_H

#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "sim/wire/line_end.h"

namespace sim {

class DevicePort {
public:
    enum class OpenResult { kOpen, kGone, kBusy, kFailed };

    // `name` (the setting) prefixes every message on standard error.
    DevicePort(std::string name, std::string path);
    // Puts the device's own settings back at once (unless close() did) and
    // closes it; waits for nothing.
    ~DevicePort();
    DevicePort(const DevicePort&) = delete;
    DevicePort& operator=(const DevicePort&) = delete;

    // The path for messages, control bytes made visible.
    const std::string& shownPath() const { return shown_; }

    // Opens the device when it is not open; `error` says why not.
    OpenResult open(std::string& error);
    int fd() const { return fd_; }
    // Puts the device's own settings back at once and closes it (it went away).
    void drop();

    // The UART's speed, frame, DTR, RTS and break on the device.  A problem
    // is reported once.  Returns what the device runs at, for a log.
    std::string apply(const LineSettings& settings);

    // CTS, DSR, RI and DCD as ModemLine bits; nullopt while they cannot be
    // read.  A device without modem lines (a pty) counts as one with CTS,
    // DSR and DCD present, and is not asked again.
    std::optional<uint8_t> modemStatus();
    bool asksModemStatus() const { return modemStatusWorks_; }

    // Says once for each divisor that is no standard speed which speed the
    // device runs at instead, when bytes first move under it.
    void noteSpeedInUse();

    // Bytes written that the device has not sent yet (0 where it cannot tell).
    int outputQueued() const;
    // How long the device takes to send `bytes` at its current settings.
    Nanos drainTime(int bytes) const;
    // Forgets what the device has not sent yet.
    void discardOutput();

    // On the way out: the device's own settings back, waiting for the lock
    // no longer than `until`.  Nothing is put on the device after it.
    void close(std::chrono::steady_clock::time_point until);

private:
    void applyModemControl(int fd, const LineSettings& settings);
    // With mu_ held: the device's own settings back, once.
    void restoreLocked();

    const std::string name_;
    const std::string path_;
    const std::string shown_;

    std::timed_mutex mu_;  // fd_ changes, settings, the restore
    std::atomic<int> fd_{-1};
    termios saved_{};
    std::atomic<bool> closed_{false};
    bool restored_ = false;  // under mu_: since the last open

    // The end's thread's own.
    LineSettings applied_;
    bool haveApplied_ = false;
    bool breakApplied_ = false;
    bool modemStatusWorks_ = true;
    bool reportedModemControl_ = false;
    bool reportedApplyError_ = false;
    std::set<uint32_t> speedsNoted_;
};

}  // namespace sim

#endif
