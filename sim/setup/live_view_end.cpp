#include "sim/setup/live_view_end.h"

namespace sim {

LiveViewEnd::LiveViewEnd(std::unique_ptr<LineEnd> inner, const display::Display& screen,
                         std::unique_ptr<view::LiveView> view)
    : ForwardingEnd(std::move(inner)), screen_(screen), view_(std::move(view)) {
    show();  // a browser sees the screen before anything reached it
}

void LiveViewEnd::fromUart(uint8_t byte, Nanos now) {
    inner_->fromUart(byte, now);
    show();
}

void LiveViewEnd::show() { view_->show(screen_.framebuffer(), screen_.cursor(), screen_.cursorMode()); }

}  // namespace sim
