// What sits at the far end of a simulated serial line.
//
// Only whoever keeps the line calls these, one caller at a time: in real
// time the line clock's thread, or the program's thread while it idles (see
// sim/pc/line_keeper.h); stepped, the test's thread.  Never the interrupt
// entry, and never with the chip lock held, so an implementation may
// allocate and take its own locks, but must not call back into the PC, and
// must never wait: not on a file, a device, a socket or standard error (the
// line would stop).  A far end that gets data on a thread of its own (a
// socket, a device) keeps it in its own bounded queue and calls the wake
// function it was given so that the line looks again.
#ifndef ZADEVAZAD_SIM_WIRE_LINE_END_H
#define ZADEVAZAD_SIM_WIRE_LINE_END_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sim {

using Nanos = std::chrono::nanoseconds;

// The UART's settings as the far end sees them on the wire.
struct LineSettings {
    uint32_t divisor = 0;   // 115200 / divisor baud; 0 counts as 65536
    uint8_t dataBits = 8;   // 5..8
    char parity = 'N';      // N, O, E, M (mark), S (space)
    uint8_t stopBits = 1;   // 1 or 2; 2 with five data bits is 1.5 on the wire
    bool dtr = false;
    bool rts = false;
    bool breakOn = false;
    // The divisor latch is open (DLAB): the rate is being changed, and the
    // frame bits and break of this moment are passing ones (the driver sets
    // them all with LCR 0xFF on its way to the divisor).  A far end that
    // drives a real wire waits for the latch to close.
    bool divisorLatchOpen = false;

    bool operator==(const LineSettings&) const = default;
};

// Modem status lines driven by the far end (upper nibble of the 8250's MSR).
enum ModemLine : uint8_t {
    kModemCts = 0x10,
    kModemDsr = 0x20,
    kModemRi = 0x40,
    kModemDcd = 0x80,
};

// What happens to the link behind a far end (a connection, a device), told
// to whoever keeps a log of the line.
enum class LinkEvent : uint8_t {
    kConnected,     // the link is up (the first time, or again)
    kRefused,       // a connection attempt was refused
    kNoAnswer,      // a connection attempt got no answer in time
    kClosedByPeer,  // the peer ended the connection
    kBroken,        // the connection failed
    kDeviceGone,    // the device went away
    kDeviceBack,    // the device is there (again)
    kDeviceSet,     // the device took new settings
    kRemoteSet,     // settings went to a remote port (RFC 2217)
    kRemoteAnswer,  // a remote port's server answered a setting
    kRemoteDiffers, // the server refused or changed a setting (said once each)
    kNotComPort,    // the server does not speak RFC 2217: the line leads nowhere
};

class LinkListener {
public:
    virtual ~LinkListener() = default;
    // From the far end's own thread; must return at once and must not call
    // back into the end.
    virtual void linkEvent(LinkEvent event, const std::string& detail) = 0;
};

class LineEnd {
public:
    virtual ~LineEnd() = default;

    // Given once when attached; calling it (from any thread; it takes no
    // lock) makes the line clock ask toUart() and nextEvent() again soon.
    virtual void attach(std::function<void()> wake) { (void)wake; }

    // A frame has left the UART's shift register completely at time `now`.
    virtual void fromUart(uint8_t byte, Nanos now) = 0;

    // The receiver is idle: the next byte the far end puts on the wire at
    // `now`, if it has one ready.
    virtual std::optional<uint8_t> toUart(Nanos now) = 0;

    // Earliest time at which toUart() may have something that it does not
    // have now (a reply that takes a moment); Nanos::max() for "only after a
    // wake".
    virtual Nanos nextEvent(Nanos now) const { (void)now; return Nanos::max(); }

    // The UART's settings or modem-control outputs changed.
    virtual void settingsChanged(const LineSettings& settings) { (void)settings; }

    // Current CTS, DSR, RI, DCD as ModemLine bits.
    virtual uint8_t modemLines() const { return kModemCts | kModemDsr | kModemDcd; }

    // Where the end tells what happens to its link; null for nowhere.  The
    // listener must outlive the end (or be unset first).
    virtual void setLinkListener(LinkListener* listener) { (void)listener; }

    // The program ends (F10, end of input or a signal) and the line has
    // stopped for good: finish what must not be lost (the last picture, the
    // bytes already on the wire, a device's own settings) on the calling
    // thread, within kCloseBound, never waiting longer on I/O that is stuck
    // (a socket is shut down, a drain given up).  Called once, after the line
    // has stopped for good, and never from a signal handler; the chips may
    // be frozen meanwhile (the chip lock held for good), which is no matter
    // since a far end never calls back into the PC.  The destructor follows
    // and should not wait again; where it must (joining a thread), the end
    // of the run gives it a short bound and leaves it behind.  False when something was lost (the
    // last picture could not be written): the program then ends with a
    // failure status.
    static constexpr std::chrono::milliseconds kCloseBound{500};
    virtual bool close() { return true; }
};

}  // namespace sim

#endif
