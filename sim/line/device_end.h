// A real serial device at the far end, set up the way serial terminals on
// Linux do it (see DevicePort): raw, at the UART's speed and frame, with
// DTR, RTS and break following the UART and CTS, DSR, RI and DCD reported
// back where the device has them.  The device's own settings are put back
// on close() and when the end is destroyed.
//
// close() lets what the UART has sent leave the device by the thread's
// finishing deadline (see ThreadedEnd); what has not left by then is
// discarded, so that it does not go out under the restored settings, and
// reported, and close() is false.
//
// The device is served by the end's own thread (see ThreadedEnd): bytes from
// the UART and settings changes go out in line order; bytes from the device
// are read only while the queue toward the UART has room, and the rest waits
// in the device's own buffer.  Settings are put on the device once they have
// held for the settle time or a byte follows them, so the half-written steps
// of a divisor change (which pass through a break) never reach the wire.
//
// A device that goes away (an adapter pulled out) is reported once; the line
// then leads nowhere, the path is tried every kReconnectInterval, and once it
// opens again it gets the current settings and that is reported too.  A
// device missing at the start is waited for in the same way.  One that is
// busy (locked by another program) or is no terminal leads nowhere for good.
#ifndef ZADEVAZAD_SIM_LINE_DEVICE_END_H
#define ZADEVAZAD_SIM_LINE_DEVICE_END_H

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/line/device_port.h"
#include "sim/line/device_termios.h"
#include "sim/line/threaded_end.h"

namespace sim {

class DeviceEnd : public ThreadedEnd {
public:
    static constexpr std::chrono::milliseconds kReconnectInterval{500};
    static constexpr std::chrono::milliseconds kModemPollInterval{50};
    static constexpr std::chrono::milliseconds kSettleTime{2};

    // `name` (the setting) prefixes every message on standard error.
    // `settleTime`: how long settings must hold before they go on the
    // device when no byte follows them.
    DeviceEnd(std::string name, std::string path, std::chrono::milliseconds settleTime = kSettleTime);
    ~DeviceEnd() override;

    void settingsChanged(const LineSettings& settings) override;
    bool close() override;

    // Says once on standard error, after `port` ("COM1"), the settings the
    // device first runs at: "COM1: /dev/ttyUSB0 at 19200 8N1, DTR and RTS on".
    void announceAs(std::string port) { announceAs_ = std::move(port); }

private:
    std::string announceAs_;
    bool announced_ = false;  // the end's thread's own

    void serve() override;
    // One round of the open device; false when the thread is to end.
    bool serveOpen(std::deque<Outgoing>& work, std::vector<uint8_t>& sending);
    // At the stop's deadline: what has not left the device is dropped.
    void loseTheRest(const std::deque<Outgoing>& work, const std::vector<uint8_t>& sending);
    void tryReconnect();
    enum class Arrival { kAtStart, kAppeared, kBack };
    void connect(Arrival arrival);
    void lose(const std::string& why);
    void apply(const LineSettings& settings);
    void pollModemLines();

    const std::chrono::milliseconds settleTime_;
    DevicePort port_;

    std::mutex settingsMu_;
    std::optional<LineSettings> latest_;

    // The thread's own.
    bool wasConnected_ = false;
    bool reportedBusy_ = false;
    Clock::time_point nextModemPoll_;
};

}  // namespace sim

#endif
