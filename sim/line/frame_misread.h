// What a receiver set to one rate and frame reads when the sender uses
// another: the sender's frames as levels on the wire in time (start bit,
// data LSB first, parity, stop; each bit as long as the sender's rate
// makes it), one after the other, read by a receiver that waits for the
// line to go low, checks the start bit at its middle (a shorter low is
// no start), samples its own number of data bits at the middles of its
// own bits, and looks for the next start bit once its own frame has
// passed, as a UART does.  A stop bit that is not there costs the frame
// nothing but its meaning (a framing error the panel does not heed).
// Idle line (marks) after the last frame.
#ifndef ZADEVAZAD_SIM_LINE_FRAME_MISREAD_H
#define ZADEVAZAD_SIM_LINE_FRAME_MISREAD_H

#include <cstdint>
#include <vector>

#include "sim/wire/line_end.h"

namespace sim {

// True when the two frame formats (data bits, parity, stop bits) agree.
bool sameFrame(const LineSettings& a, const LineSettings& b);

// True when rate and frame agree, so that the bytes arrive as they were sent.
bool readsAsSent(const LineSettings& a, const LineSettings& b);

// A byte the receiver has read, and when: the end of its own frame,
// counted from the start of the first frame sent.
struct ReadByte {
    uint8_t byte;
    Nanos at;
};

// `count` bytes sent back to back from an idle line.
std::vector<ReadByte> misreadInTime(const uint8_t* bytes, std::size_t count, const LineSettings& sent,
                                    const LineSettings& receiver);

// The same, the bytes alone.
std::vector<uint8_t> misread(const uint8_t* bytes, std::size_t count, const LineSettings& sent,
                             const LineSettings& receiver);

}  // namespace sim

#endif
