// The built-in KELVO display at the far end of a serial line: the display
// itself and nothing beside it.  What shows its screen elsewhere (a picture
// file, a live view) wraps it as a far end of its own (see PictureEnd), so
// that each can be left out.
#ifndef ZADEVAZAD_SIM_LINE_DISPLAY_END_H
#define ZADEVAZAD_SIM_LINE_DISPLAY_END_H

#include "sim/display/display.h"
#include "sim/wire/line_end.h"

namespace sim {

class DisplayEnd : public LineEnd {
public:
    explicit DisplayEnd(display::DisplayOptions options = {});

    void fromUart(uint8_t byte, Nanos now) override;
    std::optional<uint8_t> toUart(Nanos now) override;
    Nanos nextEvent(Nanos now) const override;

    const display::Display& display() const { return display_; }

private:
    display::Display display_;
};

}  // namespace sim

#endif
