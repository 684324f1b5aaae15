// A scripted driver and platform for the tests of the code above the driver.
// Everything the program sends, prints and asks for is recorded; what it
// receives and reads is scripted beforehand.
#ifndef ZADEVAZAD_TESTS_FAKES_FAKES_H
#define ZADEVAZAD_TESTS_FAKES_FAKES_H

#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

#include "platform.h"

namespace fake {

// One call into the driver or the platform that changes its state, with how
// many bytes had been sent before it.
struct Event {
    std::string what;  // "AsyncInit 0", "AsyncSet 19200 3", "AsyncHand 3",
                       // "AsyncStop", "PlatOnBreak set", "PlatOnBreak null",
                       // "PlatEnding 0"
    size_t sentBefore;
    int txQueued;  // the transmit ring's fill at that moment
    uint32_t at;   // the platform's clock at that moment
};

struct Driver {
    std::string sent;  // every byte given to AsyncOut, in order

    // Received bytes, each after the number of empty polls before it arrives.
    struct Rx {
        uint8_t byte;
        int emptyPolls;
    };
    std::deque<Rx> rx;
    long inPolls = 0;  // calls of AsyncIn

    int16_t initResult = 0;  // what AsyncInit answers

    // The transmit ring as AsyncOutStat reports it: every AsyncOut adds a
    // byte, every AsyncOutStat call lets txDrainPerStat of them leave first;
    // or, where txMsPerByte is set, a line that slow lets one leave every
    // txMsPerByte ms of the platform's clock.
    int txQueued = 0;
    int txDrainPerStat = 1 << 30;
    uint32_t txMsPerByte = 0;
    uint32_t txDrainedUpTo = 0;  // the clock up to which the line has been run
    uint16_t lsr = 0x60;  // line status for AsyncStat: transmitter empty
    uint16_t lost = 0;    // what AsyncOutLost answers next

    std::vector<Event> events;
};

struct Platform {
    // Keys for PlatGetKey; PLAT_KEY_END once they are used up.  The value
    // kBreak is not a key: it runs the registered break hook and goes on.
    std::deque<int16_t> keys;
    int endReads = 0;

    std::string printed;  // everything PlatPrintf wrote
    std::string noticed;  // everything PlatNotice wrote
    int flushes = 0;
    size_t printedAtFirstFlush = std::string::npos;

    // PlatMillis returns now, then moves it on by step.
    uint32_t now = 0;
    uint32_t step = 1;
    int idles = 0;  // calls of PlatIdle

    PlatBreakHook breakHook = nullptr;
};

enum { kBreak = -1000 };

extern Driver driver;
extern Platform platform;

// Back to a fresh driver and platform.
void reset();

// Queues bytes for AsyncIn; the first of them arrives after emptyPolls empty
// polls, and each later one after gapPolls.
void receive(const std::string& bytes, int emptyPolls = 0, int gapPolls = 0);

// Queues keys: each byte of the text is one key.
void typeKeys(const std::string& keys);
// Queues an extended key: prefix (0x00 or 0xE0), then its code.
void pressKey(uint8_t code, uint8_t prefix = 0x00);

// How many driver events with this text there were.
int countEvents(const std::string& what);

}  // namespace fake

#endif
