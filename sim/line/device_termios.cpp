/*
 * Turns UART settings into termios in one pass: deviceTermios() copies the device's own, makes the
 * copy raw, then sets frame and speed, the speed chosen by deviceSpeedFor(). Only setTermios()
 * touches a device.
 */
#include "sim/line/device_termios.h"

#include <cerrno>
#include <cmath>

#include "sim/wire/line_timing.h"

namespace sim {

namespace {

struct StandardSpeed {
    speed_t code;
    double baud;
};

// Every standard speed that 115200 divided by a whole number can come near.
constexpr StandardSpeed kStandardSpeeds[] = {
    {B50, 50},     {B75, 75},     {B110, 110},     {B134, 134.5},   {B150, 150},     {B200, 200},
    {B300, 300},   {B600, 600},   {B1200, 1200},   {B1800, 1800},   {B2400, 2400},   {B4800, 4800},
    {B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200},
};

// Far less than the few percent that a receiver takes in its stride: within
// it the divisor simply is that speed (857 for 134.5, 1047 for 110).
constexpr double kSameSpeedTolerance = 0.01;

}  // namespace

DeviceSpeed deviceSpeedFor(uint32_t divisor) {
    // Distance is measured as a ratio, through the logarithm. Divisor 16 asks for 7200 baud, 2400
    // away from both 4800 and 9600, but the ratios are 1.5 and 1.33, so 9600 wins with exact
    // false.
    const double wanted = double(kBaudAtDivisorOne) / (divisor ? divisor : kDivisorOfZero);
    const StandardSpeed* best = &kStandardSpeeds[0];
    for (const auto& s : kStandardSpeeds)
        if (std::fabs(std::log(wanted / s.baud)) < std::fabs(std::log(wanted / best->baud))) best = &s;
    return {best->code, uint32_t(best->baud), std::fabs(wanted / best->baud - 1) <= kSameSpeedTolerance};
}

std::vector<uint32_t> standardBauds() {
    std::vector<uint32_t> bauds;
    for (const auto& s : kStandardSpeeds) bauds.push_back(uint32_t(s.baud));
    return bauds;
}

void makeRaw(termios& t) {
    cfmakeraw(&t);
    // CLOCAL keeps a dropped carrier from hanging up the line, and CREAD turns the receiver on.
    // Without CRTSCTS the driver leaves RTS to the UART's setting.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~tcflag_t(CRTSCTS);
    t.c_iflag &= ~tcflag_t(IXOFF | IXANY);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

termios deviceTermios(const termios& own, const LineSettings& s) {
    termios t = own;
    makeRaw(t);
    // The frame bits are only added below, so those of the device's own settings must go first.
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    switch (s.dataBits) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
    }
    switch (s.parity) {
        case 'O': t.c_cflag |= PARENB | PARODD; break;
        case 'E': t.c_cflag |= PARENB; break;
        // CMSPAR fixes the parity bit: at 1 with PARODD (mark), at 0 without it (space).
        case 'M': t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case 'S': t.c_cflag |= PARENB | CMSPAR; break;
        default: break;
    }
    if (s.stopBits == 2) t.c_cflag |= CSTOPB;
    const speed_t speed = deviceSpeedFor(effectiveDivisor(s)).code;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return t;
}

// Errors other than an interruption reach the caller with errno intact.
int setTermios(int fd, int when, const termios& t) {
    int rc;
    do rc = tcsetattr(fd, when, &t);
    while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace sim
