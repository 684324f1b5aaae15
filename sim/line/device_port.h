// One serial device as a far end holds it: opened without becoming the
// controlling terminal, locked against other programs with flock, made raw
// at once, and its own settings kept to be put back.
//
// Opening, applying settings and putting the device's own settings back
// happen under one lock, so that close() (on the way out after a signal)
// never restores under a settings change or a reopen, and nothing is put on
// the device after it.  Everything else is for the end's own thread.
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

    // How long close() waits for a settings change in progress.
    static constexpr std::chrono::milliseconds kCloseWait{250};
    // How long the destructor waits for written bytes to leave the device.
    static constexpr std::chrono::milliseconds kDrainLimit{500};

    // `name` (the setting) prefixes every message on standard error.
    DevicePort(std::string name, std::string path);
    // Puts the device's own settings back once what was written is out, or
    // after kDrainLimit (unless close() did already), and closes it.
    ~DevicePort();
    DevicePort(const DevicePort&) = delete;
    DevicePort& operator=(const DevicePort&) = delete;

    const std::string& path() const { return path_; }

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

    // On the way out after a signal: the device's own settings back at once.
    void close();

private:
    void applyModemControl(int fd, const LineSettings& settings);
    void restore(int fd, int when);

    const std::string name_;
    const std::string path_;

    std::timed_mutex mu_;  // fd_ changes, settings, the restore
    std::atomic<int> fd_{-1};
    termios saved_{};
    std::atomic<bool> closed_{false};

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
