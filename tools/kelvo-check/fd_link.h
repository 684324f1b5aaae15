// A link over a descriptor that the kernel carries on: a TCP socket or a
// serial device, non-blocking.  What the kernel does not take at once waits
// here (the check hands over no more than the line's rate, and stops
// handing over while this backlog is large) and goes out while the link
// waits.  The descriptor belongs to the subclass.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_FD_LINK_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_FD_LINK_H

#include "tools/kelvo-check/link.h"

namespace kelvo_check {

class FdLink : public Link {
public:
    void put(std::string_view bytes, Nanos firstEnd, Nanos frame) override;
    std::size_t backlog() const override { return outgoing_.size(); }
    LinkState wait(Nanos until, std::vector<Arrival>& arrived) override;
    void paceReceiving(Nanos frame) override { paceReceivingAt(pace_, frame); }

protected:
    FdLink(const RunClock& clock, int stopFd) : clock_(clock), stopFd_(stopFd) {}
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
    int fd_ = -1;
    std::string outgoing_;
    sim::LinePacer pace_;
    bool lost_ = false;
};

}  // namespace kelvo_check

#endif
