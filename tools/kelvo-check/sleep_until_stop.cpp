#include "tools/kelvo-check/link.h"

#include "base/wait.h"

namespace kelvo_check {

bool sleepUntilStop(const RunClock& clock, Nanos until, int stopFd) {
    return sim::sleepUnlessStopped({stopFd}, clock.at(until));
}

}  // namespace kelvo_check
