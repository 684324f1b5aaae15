/*
 * Finds the device for a port by linear search over the mapped ranges and hands it an offset from
 * its range's base.
 */
#include "sim/pc/io_bus.h"

#include <algorithm>

namespace sim {

void IoBus::map(uint16_t base, uint16_t count, IoDevice* device) { ranges_.push_back({base, count, device}); }

void IoBus::unmap(IoDevice* device) {
    std::erase_if(ranges_, [device](const Range& r) { return r.device == device; });
}

// Where ranges overlap, the one mapped first wins. The sum is an int, so base 0xFFF8 with count 8
// ends at 0x10000 without wrapping.
const IoBus::Range* IoBus::find(uint16_t port) const {
    for (const Range& r : ranges_)
        if (port >= r.base && port < r.base + r.count) return &r;
    return nullptr;
}

uint8_t IoBus::read(uint16_t port) {
    const Range* r = find(port);
    uint8_t value = r ? r->device->read(uint16_t(port - r->base)) : kFloating;
    // A full log drops the access, since growing would allocate.
    if (logging_ && log_.size() < kLogCapacity) log_.push_back({port, value, PortAccess::kIn});
    return value;
}

void IoBus::write(uint16_t port, uint8_t value) {
    // Logged even when no device takes the write.
    if (logging_ && log_.size() < kLogCapacity) log_.push_back({port, value, PortAccess::kOut});
    if (const Range* r = find(port)) r->device->write(uint16_t(port - r->base), value);
}

}  // namespace sim
