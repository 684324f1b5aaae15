/*
 * Plays the platform without real time, keyboard or screen: keys come from a queue, output
 * collects in strings and the clock moves on when read. Break hook changes and the ending are
 * recorded among the driver's events, which shows their order against driver calls. Both objects
 * are global, so state carries over until reset replaces them.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "fakes.h"

namespace fake {

Platform platform;

void record(const std::string& what);

void reset()
{
    driver = Driver();
    platform = Platform();
}

void typeKeys(const std::string& keys)
{
    for (unsigned char k : keys)
        platform.keys.push_back(k);
}

void pressKey(uint8_t code, uint8_t prefix)
{
    platform.keys.push_back(prefix);
    platform.keys.push_back(code);
}

}  // namespace fake

using fake::platform;

uint32_t PlatMillis(void)
{
    uint32_t t = platform.now;
    // Each read moves time on, so a loop that waits on the clock ends by itself unless step is 0.
    platform.now += platform.step;
    return t;
}

void PlatIdle(void)
{
    platform.idles++;
}

int16_t PlatGetKey(void)
{
    while (!platform.keys.empty()) {
        int16_t k = platform.keys.front();
        platform.keys.pop_front();
        if (k != fake::kBreak)
            return k;
        if (platform.breakHook != nullptr)
            platform.breakHook();
    }
    // A loop that keeps reading after the end would hang the test run.
    if (++platform.endReads > 100) {
        // The first 100 reads past the end get PLAT_KEY_END; the 101st stops the run.
        fprintf(stderr, "PlatGetKey: read on after the end of input\n");
        abort();
    }
    return PLAT_KEY_END;
}

// Formats into `to`, as the door's output would show it.
static int appendFormatted(std::string& to, const char* fmt, va_list ap)
{
    char text[1 << 16];
    int n = vsnprintf(text, sizeof text, fmt, ap);
    // vsnprintf returns the untruncated length, so at most the 65535 characters that fit are
    // appended, while the caller gets the full count.
    if (n > 0)
        to.append(text, (size_t)n < sizeof text ? (size_t)n : sizeof text - 1);
    return n;
}

int PlatPrintf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = appendFormatted(platform.printed, fmt, ap);
    va_end(ap);
    return n;
}

int PlatNotice(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = appendFormatted(platform.noticed, fmt, ap);
    va_end(ap);
    return n;
}

void PlatEnding(int16_t status)
{
    fake::record("PlatEnding " + std::to_string(status));
}

void PlatFlush(void)
{
    if (platform.flushes++ == 0)
        platform.printedAtFirstFlush = platform.printed.size();
}

void PlatOnBreak(PlatBreakHook hook)
{
    platform.breakHook = hook;
    fake::record(hook != nullptr ? "PlatOnBreak set" : "PlatOnBreak null");
}
