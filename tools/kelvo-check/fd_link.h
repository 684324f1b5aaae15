// A link over a descriptor that the kernel carries on: a TCP socket or a
// serial device, non-blocking.  What the kernel does not take at once waits
// here (the check hands over no more than the line's rate, and stops
// handing over while this backlog is large) and goes out while the link
// waits.  The descriptor belongs to the subclass.
//
// A serial device's kernel paces the line: a byte read has come whole at
// the moment it is read.  A socket or a pty carries bytes as fast as the
// system does: what comes is timed as the line would have brought it
// (LineArrivals).
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_FD_LINK_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_FD_LINK_H

#include "tools/kelvo-check/link.h"

namespace kelvo_check {

class FdLink : public Link {
public:
    void put(std::string_view bytes, Nanos firstEnd, Nanos frame) override;
    std::size_t backlog() const override { return outgoing_.size(); }
    LinkState wait(Nanos until, std::vector<Arrival>& arrived) override;
    void paceReceiving(Nanos frame) override {
        paceReceivingAt(pace_, frame);
        arrivals_.setFrame(frame);
    }

protected:
    enum class Pacing : uint8_t {
        kByKernel,  // a serial device
        kNone,      // a socket, a pty
    };
    FdLink(const RunClock& clock, int stopFd, Pacing pacing) : clock_(clock), stopFd_(stopFd), pacing_(pacing) {}
    // Set once the subclass has its descriptor.
    void setFd(int fd) { fd_ = fd; }
    // What a read or write error means for this kind of link.
    virtual std::string describeError(int error) const = 0;
    // What the end of the input means ("the display closed the connection").
    virtual std::string describeEnd() const = 0;

private:
    bool flush();
    bool readSome(std::vector<Arrival>& arrived);

    const RunClock& clock_;
    const int stopFd_;
    const Pacing pacing_;
    LineArrivals arrivals_;
    int fd_ = -1;
    std::string outgoing_;
    sim::LinePacer pace_;
    bool lost_ = false;
};

}  // namespace kelvo_check

#endif
