// The panel behind a serial port on another machine (RFC 2217: a serial
// server, a farm's exported port, kelvo-display --rfc2217).  The line's own
// far end (sim::Rfc2217End) speaks the protocol and carries the bytes on its
// thread; this link hands it what the check sends and collects what comes.
//
// Opening waits, within kOpenLimit and each wait ending at a stop, until
// the server has taken the com-port option (the remote port then runs at
// the check's settings), and fails with what to change when it is refused
// or is a raw TCP port.  Settings the server changes or refuses are said on
// standard error; a connection lost during the check is the link lost.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_RFC2217_LINK_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_RFC2217_LINK_H

#include "tools/kelvo-check/link.h"
#include "tools/kelvo-check/open_result.h"

#include <chrono>
#include <memory>
#include <string>

namespace kelvo_check {

class Rfc2217Link : public Link {
public:
    // The connection's limit and the com-port option's, with a margin.
    static constexpr std::chrono::milliseconds kOpenLimit{6000};

    static OpenResult open(const std::string& host, const std::string& port, const sim::LineSettings& settings,
                           const RunClock& clock, int stopFd);
    ~Rfc2217Link() override;

    void put(std::string_view bytes, Nanos firstEnd, Nanos frame) override;
    std::size_t backlog() const override;
    void paceReceiving(Nanos frame) override {
        paceReceivingAt(pace_, frame);
        arrivals_.setFrame(frame);
    }
    LinkState wait(Nanos until, std::vector<Arrival>& arrived) override;
    void close() override;

private:
    struct State;
    Rfc2217Link(const RunClock& clock, int stopFd, std::shared_ptr<State> state);
    // What the end has told since the last look: standard error gets the
    // settings the server did not take; a lost link becomes lostReason_.
    bool follow();

    const RunClock& clock_;
    const int stopFd_;
    std::shared_ptr<State> state_;
    bool closed_ = false;
    sim::LinePacer pace_;  // as for a TCP peer: the line's rate, a burst of one take
    LineArrivals arrivals_;  // the bytes come as fast as the network brings them
};

}  // namespace kelvo_check

#endif
