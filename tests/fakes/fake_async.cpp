/*
 * Plays the serial driver from one shared script, so a test decides what arrives and can examine
 * what was sent. Setup and control calls go through record, which stamps them with the bytes sent,
 * the ring fill and the clock so far. Data calls work on the queues and counters instead and leave
 * no event.
 */
#include "async/async.h"
#include "fakes.h"

namespace fake {

Driver driver;

void receive(const std::string& bytes, int emptyPolls, int gapPolls)
{
    bool first = true;
    for (unsigned char b : bytes) {
        // With receive("AB", 2, 1), successive AsyncIn calls answer 0, 0, 'A', 0, 'B'.
        driver.rx.push_back({b, first ? emptyPolls : gapPolls});
        first = false;
    }
}

int countEvents(const std::string& what)
{
    int n = 0;
    for (const Event& e : driver.events)
        n += e.what == what;
    return n;
}

void record(const std::string& what)
{
    driver.events.push_back({what, driver.sent.size(), driver.txQueued, platform.now});
}

}  // namespace fake

using fake::driver;

int16_t AsyncInit(int16_t port)
{
    fake::record("AsyncInit " + std::to_string(port));
    return driver.initResult;
}

void AsyncStop(void)
{
    fake::record("AsyncStop");
}

void AsyncSet(uint16_t baud, int16_t lcr)
{
    fake::record("AsyncSet " + std::to_string(baud) + " " + std::to_string(lcr));
}

void AsyncHand(int16_t bits)
{
    fake::record("AsyncHand " + std::to_string(bits));
}

uint16_t AsyncStat(void)
{
    return driver.lsr;
}

int16_t AsyncIn(void)
{
    driver.inPolls++;
    if (driver.rx.empty())
        return 0;
    if (driver.rx.front().emptyPolls > 0) {
        driver.rx.front().emptyPolls--;
        return 0;
    }
    uint8_t b = driver.rx.front().byte;
    driver.rx.pop_front();
    return b;
}

void AsyncOut(int16_t ch)
{
    driver.sent.push_back((char)(uint8_t)ch);
    // A full ring stops counting at ASYNC_RING_SIZE - 1, though the byte is still kept in sent.
    if (driver.txQueued < ASYNC_RING_SIZE - 1)
        driver.txQueued++;
}

int16_t AsyncInStat(void)
{
    return (int16_t)driver.rx.size();
}

int16_t AsyncOutStat(void)
{
    int leaving = driver.txDrainPerStat;
    if (driver.txMsPerByte != 0) {
        const uint32_t due = (fake::platform.now - driver.txDrainedUpTo) / driver.txMsPerByte;
        // Only the time of whole bytes is used up: at 10 ms per byte, 25 ms lets two leave and
        // keeps 5 ms for the next call.
        driver.txDrainedUpTo += due * driver.txMsPerByte;
        leaving = (int)due;
    }
    driver.txQueued -= driver.txQueued < leaving ? driver.txQueued : leaving;
    return (int16_t)driver.txQueued;
}

void AsyncClear(void)
{
    fake::record("AsyncClear");
    driver.rx.clear();
    driver.txQueued = 0;
}

void AsyncIrqHandler(void) {}

uint16_t AsyncOutLost(void)
{
    uint16_t lost = driver.lost;
    driver.lost = 0;
    return lost;
}
