// The built-in display as the panel: a Display of its own in this process,
// behind a line simulated at the check's rate.  Bytes reach it at the times
// their frames end; its replies come back one frame per byte once due, so
// the check takes as long against it as against a panel on a real line.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_BUILTIN_LINK_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_BUILTIN_LINK_H

#include "sim/display/display.h"
#include "tools/kelvo-check/link.h"

namespace kelvo_check {

class BuiltInLink : public Link {
public:
    // `frame`: how long one byte takes on the line.
    BuiltInLink(const RunClock& clock, int stopFd, Nanos frame);

    void put(std::string_view bytes, Nanos firstEnd, Nanos frame) override;
    LinkState wait(Nanos until, std::vector<Arrival>& arrived) override;

private:
    // When the next reply byte has arrived at the check; Nanos::max() for none.
    Nanos nextArrival() const;

    const RunClock& clock_;
    const int stopFd_;
    const Nanos frame_;
    sim::display::Display panel_;
    Nanos returnLineFreeAt_{0};
};

}  // namespace kelvo_check

#endif
