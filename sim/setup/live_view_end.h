// The built-in display's screen served live to web browsers beside the
// line: wraps the display's far end, changes nothing on the line, and hands
// the screen to the live view after each byte (which copies it and returns
// at once; the view's own threads serve it).
#ifndef ZADEVAZAD_SIM_SETUP_LIVE_VIEW_END_H
#define ZADEVAZAD_SIM_SETUP_LIVE_VIEW_END_H

#include <memory>

#include "sim/display/display.h"
#include "sim/line/forwarding_end.h"
#include "sim/view/live_view.h"

namespace sim {

class LiveViewEnd : public ForwardingEnd {
public:
    // `screen` is the display that `inner` leads to, and lives as long as it.
    LiveViewEnd(std::unique_ptr<LineEnd> inner, const display::Display& screen,
                std::unique_ptr<view::LiveView> view);

    void fromUart(uint8_t byte, Nanos now) override;

private:
    void show();

    const display::Display& screen_;
    const std::unique_ptr<view::LiveView> view_;
};

}  // namespace sim

#endif
