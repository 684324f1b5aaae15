// A cable to nothing: what the UART sends vanishes, nothing ever arrives.
#ifndef ZADEVAZAD_SIM_LINE_NULL_END_H
#define ZADEVAZAD_SIM_LINE_NULL_END_H

#include "sim/wire/line_end.h"

namespace sim {

class NullEnd : public LineEnd {
public:
    void fromUart(uint8_t, Nanos) override {}
    std::optional<uint8_t> toUart(Nanos) override { return std::nullopt; }
    uint8_t modemLines() const override { return 0; }
};

}  // namespace sim

#endif
