// How the UART's settings map onto a serial device's termios: the standard
// speed nearest to the divisor, the frame, and a raw line without flow
// control or modem status.
#ifndef ZADEVAZAD_SIM_LINE_DEVICE_TERMIOS_H
#define ZADEVAZAD_SIM_LINE_DEVICE_TERMIOS_H

#include <termios.h>

#include <cstdint>
#include <vector>

#include "sim/wire/line_end.h"

namespace sim {

// The termios speed for a divisor: the standard one it names, or else the
// nearest, with `exact` false.
struct DeviceSpeed {
    speed_t code;
    uint32_t baud;
    bool exact;
};
DeviceSpeed deviceSpeedFor(uint32_t divisor);

// The standard speeds that deviceSpeedFor() names, slowest first, in whole
// baud (134.5 as 134): what a user may ask a device to run at.
std::vector<uint32_t> standardBauds();

// Raw: no line editing, no translation, no flow control, modem status
// ignored, one byte is enough for a read.
void makeRaw(termios& t);

// The device's own termios, made raw and set to the UART's speed and frame.
termios deviceTermios(const termios& own, const LineSettings& settings);

// tcsetattr, again after an interruption.
int setTermios(int fd, int when, const termios& t);

}  // namespace sim

#endif
