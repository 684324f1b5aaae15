/*
 * Hands bytes and their times straight to the display, which also decides when replies are due.
 */
#include "sim/line/display_end.h"

namespace sim {

DisplayEnd::DisplayEnd(display::DisplayOptions options) : display_(options) {}

void DisplayEnd::fromUart(uint8_t byte, Nanos now) { display_.feed(byte, now); }

std::optional<uint8_t> DisplayEnd::toUart(Nanos now) { return display_.takeReply(now); }

Nanos DisplayEnd::nextEvent(Nanos) const { return display_.nextReplyTime(); }

}  // namespace sim
