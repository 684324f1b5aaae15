// What a receiver that takes only one frame format reads when the sender
// uses another: the sender's frames as bits on the wire (start, data LSB
// first, parity, stop), one after the other, read back by a receiver that
// waits for a start bit and takes its own number of data bits, as a UART
// does; a stop bit that is not there costs the frame nothing but its
// meaning.  Idle line (marks) after the last frame.
#ifndef ZADEVAZAD_SIM_LINE_FRAME_MISREAD_H
#define ZADEVAZAD_SIM_LINE_FRAME_MISREAD_H

#include <cstdint>
#include <vector>

#include "sim/wire/line_end.h"

namespace sim {

// True when the two frame formats (data bits, parity, stop bits) agree, so
// the bytes arrive as they were sent.
bool sameFrame(const LineSettings& a, const LineSettings& b);

std::vector<uint8_t> misread(const uint8_t* bytes, std::size_t count, const LineSettings& sent,
                             const LineSettings& receiver);

}  // namespace sim

#endif
