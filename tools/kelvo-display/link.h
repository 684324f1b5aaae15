// Where the display's line leads: what feeds it bytes and takes its replies
// (a TCP client, a serial device).  The loop polls the link's descriptors
// beside its own and hands it the events; the link reads, writes, accepts
// and reconnects, and tells the loop what became of the line.
#ifndef ZADEVAZAD_TOOLS_KELVO_DISPLAY_LINK_H
#define ZADEVAZAD_TOOLS_KELVO_DISPLAY_LINK_H

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/wire/line_end.h"

namespace kelvo_display {

// What a link tells whoever serves the display.  Called from within the
// link's own calls; the link is in a consistent state each time.
// The key under which a second client turned away is said once.
inline constexpr const char* kSecondClientRefused = "a second client refused";

class LinkEvents {
public:
    virtual ~LinkEvents() = default;
    // A new line: nothing owed to an earlier one, nor a frame begun on it,
    // reaches it.
    virtual void lineUp(const std::string& message) = 0;
    // Nobody is left on the line: replies owed are dropped.
    virtual void lineDown(const std::string& message) = 0;
    virtual void bytesArrived(const uint8_t* bytes, std::size_t count) = 0;
    // Worth saying; the line is as it was.
    virtual void note(const std::string& message) = 0;
    // The same for something that may come again without end (a client
    // that keeps connecting while another is served): said the first time
    // under `key`, then only counted.
    virtual void noteOnce(const std::string& key, const std::string& message) = 0;
};

class Link {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMaxPollFds = 2;

    virtual ~Link() = default;

    // Said when the loop starts: where the display can be reached.
    virtual void start(LinkEvents& events) = 0;
    // For the status line, most important first: who is on the line
    // ("connected: 127.0.0.1:40000", "waiting for a connection on
    // 127.0.0.1:5000": a narrow terminal keeps only the start), and where
    // the display is ("127.0.0.1:5000", "/dev/ttyUSB0 at 19200 8N1").
    virtual std::string state() const = 0;
    virtual std::string place() const = 0;
    // What the line runs at, for the log's timing; the console's own line
    // where a link has no rate of its own (TCP).
    virtual sim::LineSettings lineSettings() const = 0;
    // How the log names the line ("tcp", "tty").
    virtual const char* logLabel() const = 0;
    // Someone is on the line to take replies.
    virtual bool up() const = 0;

    // The descriptors to poll (at most kMaxPollFds; unused ones -1), and
    // how many were filled in.  takeBytes: the loop has room for more bytes;
    // haveReplies: replies wait to be written.
    virtual int watch(pollfd* fds, bool takeBytes, bool haveReplies) = 0;
    // After the poll (also when it timed out), with the same descriptors and
    // their events; writes what it can of `replies`, erasing what went.
    virtual void handle(const pollfd* fds, std::string& replies, LinkEvents& events) = 0;
    // Writes what it can of `replies` now, erasing what went.
    virtual void send(std::string& replies, LinkEvents& events) = 0;
    // When the link wants handle() without any event (a device tried
    // again); Clock::time_point::max() for never.
    virtual Clock::time_point nextCheck() const { return Clock::time_point::max(); }

    // Reply bytes owed (the loop's and the link's own, such as a device's
    // output buffer) above which nothing more is read: the far side is then
    // held back by the link's own flow control or buffer.
    virtual std::size_t owedReplyBound() const = 0;
    // Reply bytes that the link has taken and not yet sent.
    virtual std::size_t queuedReplyBytes() const { return 0; }

    // At the end, by `until`: what must be put back is put back.
    virtual void finish(Clock::time_point until) { (void)until; }
};

}  // namespace kelvo_display

#endif
