// The PC's I/O address space: ports routed to the devices fitted, 0xFF from
// any port with nothing behind it.
//
// Not modelled: I/O wait states and the time a port access takes, 16-bit
// port accesses, and the partial address decoding of ISA cards (a port is
// reached only at its full 16-bit address).
#ifndef ZADEVAZAD_SIM_PC_IO_BUS_H
#define ZADEVAZAD_SIM_PC_IO_BUS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

class IoDevice {
public:
    virtual ~IoDevice() = default;
    virtual uint8_t read(uint16_t offset) = 0;
    virtual void write(uint16_t offset, uint8_t value) = 0;
};

struct PortAccess {
    enum Dir : char { kIn = 'I', kOut = 'O' };
    uint16_t port;
    uint8_t value;
    Dir dir;
    bool operator==(const PortAccess&) const = default;
};

class IoBus {
public:
    static constexpr uint8_t kFloating = 0xFF;

    // Routes ports base .. base+count-1 to `device` (not owned).
    void map(uint16_t base, uint16_t count, IoDevice* device);
    void unmap(IoDevice* device);

    uint8_t read(uint16_t port) {
        const Range* r = find(port);
        const uint8_t value = r ? r->device->read(uint16_t(port - r->base)) : kFloating;
        if (logging_) note({port, value, PortAccess::kIn});
        return value;
    }
    void write(uint16_t port, uint8_t value) {
        if (logging_) note({port, value, PortAccess::kOut});
        if (const Range* r = find(port)) r->device->write(uint16_t(port - r->base), value);
    }

    // The log has room for kLogCapacity accesses, taken when logging starts:
    // a port access may run in the interrupt entry, which must not allocate.
    static constexpr size_t kLogCapacity = 1 << 16;
    void setLogging(bool on) {
        if (on) log_.reserve(kLogCapacity);
        logging_ = on;
    }
    const std::vector<PortAccess>& log() const { return log_; }
    void clearLog() { log_.clear(); }

private:
    struct Range {
        uint16_t base;
        uint16_t count;
        IoDevice* device;
    };
    const Range* find(uint16_t port) const {
        if (port < kDirectPorts) return direct_[port];
        for (const Range& r : ranges_)
            if (port >= r.base && port < r.base + r.count) return &r;
        return nullptr;
    }
    void rebuildDirect();
    void note(const PortAccess& access) {
        if (log_.size() < kLogCapacity) log_.push_back(access);
    }

    // Where every device of the PC sits, the ports below 0x400 (what the
    // ISA cards of the PC decode) are looked up at once; the rest in turn.
    static constexpr uint16_t kDirectPorts = 0x400;
    std::vector<Range> ranges_;
    std::array<const Range*, kDirectPorts> direct_{};
    bool logging_ = false;
    std::vector<PortAccess> log_;
};

}  // namespace sim

#endif
