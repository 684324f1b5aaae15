// What passes between a UART and its far end in one round of the line.
//
// The round has two halves: the chip step (Machine::stepLines, under the
// chip lock) ends frames and fills the UART's half; the pump (LineRunner,
// outside the lock, where far ends may allocate, log and take their own
// locks) carries it to the far end and brings back the far end's half.
#ifndef ZADEVAZAD_SIM_PC_LINE_EXCHANGE_H
#define ZADEVAZAD_SIM_PC_LINE_EXCHANGE_H

#include <array>
#include <cstdint>
#include <optional>

#include "sim/pc/uart8250.h"
#include "sim/wire/line_end.h"

namespace sim {

struct LineExchange {
    bool fitted = false;

    // The far end's state, as the pump keeps it.
    bool endOpen = false;       // a far end is attached
    bool opensOnFirstUse = false;  // a factory waits for the port's first write

    // From the UART, for the far end.
    std::optional<Uart8250::SentFrame> sent;
    bool settingsDue = false;
    LineSettings settings;
    uint32_t settingsVersion = 0;
    bool openDue = false;
    bool uartWantsByte = true;
    // The far end is to be asked again (its byte, modem lines and next
    // event): the chip step changed what those answers depend on (a byte
    // taken, a frame ended or begun).  The pump also asks when the UART has
    // something for the end, when the end woke the line, or at its own next
    // event; otherwise a round passes the end by.
    bool askEnd = true;

    // From the far end, for the UART.
    bool pumped = false;  // the pump has been since the last chip step: what follows may be new
    std::optional<uint8_t> incoming;
    Nanos incomingAt{0};
    uint8_t modemLines = 0;
    Nanos farNext = Nanos::max();
};

using LineExchanges = std::array<LineExchange, 4>;

}  // namespace sim

#endif
