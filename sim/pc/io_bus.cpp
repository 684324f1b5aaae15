#include "sim/pc/io_bus.h"

#include <algorithm>

namespace sim {

void IoBus::map(uint16_t base, uint16_t count, IoDevice* device) {
    ranges_.push_back({base, count, device});
    rebuildDirect();
}

void IoBus::unmap(IoDevice* device) {
    std::erase_if(ranges_, [device](const Range& r) { return r.device == device; });
    rebuildDirect();
}

// The first range mapped at a port answers there, as the list's own order
// says; the table points into the list, so it is made anew whenever the
// list changes.
void IoBus::rebuildDirect() {
    direct_.fill(nullptr);
    for (const Range& r : ranges_)
        for (uint32_t port = r.base; port < uint32_t(r.base) + r.count && port < kDirectPorts; ++port)
            if (!direct_[port]) direct_[port] = &r;
}

}  // namespace sim
