// A real serial device at the far end, set up the way serial terminals on
// Linux do it: opened without becoming the controlling terminal, locked
// against other programs with flock, raw, at the UART's speed and frame,
// with DTR, RTS and break following the UART and CTS, DSR, RI and DCD
// reported back where the device has them.  The device's own settings are
// put back on close() and when the end is destroyed.
//
// The device is served by a thread of its own, so the line clock only ever
// touches queues: bytes from the UART and settings changes go out in line
// order; bytes from the device wait in a queue and the clock is woken, and
// the UART then takes them at its own frame time.  Settings are put on the
// device once they have held for kSettleTime or a byte follows them, so the
// half-written steps of a divisor change (which pass through a break) never
// reach the wire.
//
// A device that goes away (an adapter pulled out) is reported once; the line
// then leads nowhere, the path is tried every kReconnectInterval, and once it
// opens again it gets the current settings and that is reported too.  A
// device missing at the start is waited for in the same way.  One that is
// busy (locked by another program) or is no terminal leads nowhere for good.
#ifndef ZADEVAZAD_SIM_LINE_DEVICE_END_H
#define ZADEVAZAD_SIM_LINE_DEVICE_END_H

#include <termios.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/wire/line_end.h"

namespace sim {

// The termios speed for a divisor: the standard one it names, or else the
// nearest, with `exact` false.
struct DeviceSpeed {
    speed_t code;
    uint32_t baud;
    bool exact;
};
DeviceSpeed deviceSpeedFor(uint32_t divisor);

// The device's own termios, made raw (no flow control, modem status
// ignored) and set to the UART's speed and frame.
termios deviceTermios(const termios& own, const LineSettings& settings);

class DeviceEnd : public LineEnd {
public:
    static constexpr std::chrono::milliseconds kReconnectInterval{500};
    static constexpr std::chrono::milliseconds kModemPollInterval{50};
    static constexpr std::chrono::milliseconds kSettleTime{2};
    // How long close() waits for a settings change in progress.
    static constexpr std::chrono::milliseconds kCloseWait{250};
    // How long the end waits at its destruction for bytes still to write.
    static constexpr std::chrono::milliseconds kFinalWriteLimit{500};

    // `name` (the setting) prefixes every message on standard error.
    DeviceEnd(std::string name, std::string path);
    ~DeviceEnd() override;

    bool connected() const;

    void attach(std::function<void()> wake) override;
    void fromUart(uint8_t byte, Nanos now) override;
    std::optional<uint8_t> toUart(Nanos now) override;
    void settingsChanged(const LineSettings& settings) override;
    uint8_t modemLines() const override;
    void close() override;

private:
    using Clock = std::chrono::steady_clock;

    // Something for the device, in line order.
    struct Op {
        bool isSettings;
        uint8_t byte;
        LineSettings settings;
        Clock::time_point at;  // when the settings came
    };

    enum class OpenResult { kOpen, kGone, kBusy, kFailed };
    OpenResult openDevice(int& fd, termios& saved, std::string& error) const;

    void run();
    void tryReconnect(bool& reportedBusy);
    void lose(const std::string& why);
    void applySettings(const LineSettings& settings);
    void applyModemControl(int fd, const LineSettings& settings);
    void pollModemLines();
    void noteSpeedInUse();
    void restoreDevice(int fd, int when);
    void signalThread();
    void callWake();

    const std::string name_;
    const std::string path_;

    mutable std::mutex mu_;  // the queues and what the line clock reads
    std::deque<uint8_t> incoming_;
    std::deque<Op> ops_;
    LineSettings latest_;
    bool haveSettings_ = false;
    bool connected_ = false;
    uint8_t modemLines_ = 0;
    bool stopping_ = false;
    std::function<void()> wake_;

    // The device itself: fd_ changes, settings and the restore happen under
    // it, so close() never restores under a settings change or a reopen.
    std::timed_mutex deviceMu_;
    std::atomic<int> fd_{-1};
    termios saved_{};
    std::atomic<bool> closed_{false};

    // The thread's own.
    bool wasConnected_ = false;
    LineSettings applied_;
    bool haveApplied_ = false;
    bool breakApplied_ = false;
    bool modemStatusWorks_ = true;
    bool reportedModemControl_ = false;
    bool reportedApplyError_ = false;
    std::set<uint32_t> speedsNoted_;

    int wakeFd_ = -1;  // eventfd: something queued, or stop
    std::thread io_;
};

}  // namespace sim

#endif
