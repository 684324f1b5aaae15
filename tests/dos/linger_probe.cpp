// LINGER.COM: waits half a second on the BIOS clock.  DOSBox's null modem
// gathers outgoing bytes for a few milliseconds before it passes them on,
// and drops what it holds when DOSBox ends; run after the console, this
// keeps DOSBox alive until the last bytes that the UART sent have left it.

#include "platform.h"

int main(int, char**) {
    const uint32_t lingerMs = 500;
    uint32_t start = PlatMillis();
    while (PlatMillis() - start < lingerMs) PlatIdle();
    return 0;
}
