#include "channel/comm.h"

#include <stdarg.h>
#include <stdio.h>

#include "async/async.h"
#include "channel/commands.h"
#include "platform.h"

static char printf_buf[PRINTF_BUF_SIZE];
static int16_t timedOut;

int16_t printfComm(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int count = vsnprintf(printf_buf, sizeof printf_buf, fmt, ap);
    va_end(ap);
    if (count < 0)
        printf_buf[0] = '\0';  // a failed formatting leaves nothing worth sending

    for (const char* p = printf_buf; *p != '\0'; p++)
        AsyncOut((uint8_t)*p);

    // A transmitter that stopped taking bytes made AsyncOut drop some: the
    // operator must hear of it rather than wonder at a half-drawn screen.
    uint16_t lost = AsyncOutLost();
    if (lost != 0)
        PlatPrintf("Schnittstelle sendet nicht: %u Zeichen verworfen\n", (unsigned)lost);

    // The 16-bit result would wrap for a text this long; no caller looks at
    // it, but a huge count must not read as an error.
    return count > INT16_MAX ? (int16_t)INT16_MAX : (int16_t)count;
}

uint32_t commLineMs(int16_t bytes)
{
    if (bytes <= 0)
        return 0;
    uint32_t bitsMs = (uint32_t)bytes * COMM_BITS_PER_BYTE * 1000u;
    return (bitsMs + COMM_BAUD - 1) / COMM_BAUD;
}

// A time limit that also covers the bytes still waiting in the transmit ring:
// the display cannot answer a request that has not reached it yet.
struct Limit {
    uint32_t start;
    uint32_t span;
};

static Limit limitFrom(uint32_t ms)
{
    Limit limit;
    limit.span = ms + commLineMs(AsyncOutStat());
    limit.start = PlatMillis();
    return limit;
}

static bool runOut(const Limit& limit)
{
    // Unsigned difference: right across the clock's wrap.
    return (uint32_t)(PlatMillis() - limit.start) >= limit.span;
}

// Between two polls that found nothing: only an interrupt can bring more.
static void idleIfNothingCame(void)
{
    if (AsyncInStat() == 0)
        PlatIdle();
}

int16_t waitCommAck(void)
{
    timedOut = 0;
    Limit limit = limitFrom(COMM_ACK_TIMEOUT_MS);
    for (;;) {
        int16_t ch = AsyncIn();
        if (ch == ACK)
            return 1;
        if (ch == NAK)
            return 0;
        if (runOut(limit)) {
            timedOut = 1;
            return 0;
        }
        idleIfNothingCame();
    }
}

int16_t waitCommESC(char* buf, char term, int16_t maxlen)
{
    return waitCommESCFor(NULL, buf, term, maxlen);
}

int16_t waitCommESCFor(const char* letters, char* buf, char term, int16_t maxlen)
{
    timedOut = 0;
    if (maxlen < 1)
        return 1;

    // Letters are only compared where the buffer holds them.
    int16_t nLetters = 0;
    while (letters != NULL && letters[nLetters] != '\0')
        nLetters++;
    if (nLetters >= maxlen)
        nLetters = 0;

    Limit limit = limitFrom(COMM_REPLY_TIMEOUT_MS);
    int16_t ch = 0;
    for (;;) {
        // ch is ESC already when a passed-over frame ended in the next one.
        while (ch != ESC) {
            ch = AsyncIn();
            if (ch == ESC)
                break;
            if (runOut(limit)) {
                buf[0] = '\0';
                timedOut = 1;
                return 0;
            }
            idleIfNothingCame();
        }

        buf[0] = (char)ESC;
        int16_t at = 1;
        int16_t foreign = 0;  // the reply to another query
        for (;;) {
            ch = AsyncIn();
            if (ch != 0) {
                // A foreign frame cut short: the next one starts here.
                if (foreign && ch == ESC)
                    break;
                // Past maxlen every byte lands on the last slot, so the reply
                // is read to its end without ever running over buf.
                buf[at] = (char)ch;
                if (at <= nLetters && ch != (uint8_t)letters[at - 1])
                    foreign = 1;
                if (at < maxlen)
                    at++;
                if (ch == (uint8_t)term)
                    break;
            }
            // Checked on every pass, not only on empty polls: a device that
            // streams bytes without ever sending the terminator is cut off too.
            if (runOut(limit)) {
                buf[at] = '\0';
                timedOut = 1;
                return 0;
            }
            idleIfNothingCame();
        }
        buf[at] = '\0';
        if (!foreign)
            return 1;
        // A late reply to a query that timed out, or to one typed by hand,
        // is passed over whole, as stray bytes before an ESC are.
        if (ch != ESC)
            ch = 0;
    }
}

int16_t commTimedOut(void)
{
    return timedOut;
}

// Bytes queued and not yet on the wire: the ring's, and those the UART
// still holds.  A byte waits in the holding register only while the shift
// register sends another.
static int16_t unsentBytes(void)
{
    int16_t queued = AsyncOutStat();
    uint16_t lsr = AsyncStat();
    if ((lsr & ASYNC_LSR_THR_EMPTY) == 0)
        return (int16_t)(queued + 2);
    if ((lsr & ASYNC_LSR_TX_EMPTY) == 0)
        return (int16_t)(queued + 1);
    return queued;
}

int16_t waitCommSent(void)
{
    // No guess at the line's speed: a loaded machine runs it well below
    // 19200 baud, and a limit from the rate would drop what was typed.
    // Only a line where nothing moves at all is given up.
    int16_t unsent = unsentBytes();
    uint32_t lastMove = PlatMillis();
    while (unsent != 0) {
        // Unsigned difference: right across the clock's wrap.
        if ((uint32_t)(PlatMillis() - lastMove) >= COMM_DRAIN_STALL_MS)
            return unsent;
        // The last frame's end raises no interrupt: the bound of the idle
        // (the timer tick) brings the next look.
        PlatIdle();
        int16_t now = unsentBytes();
        if (now != unsent)
            lastMove = PlatMillis();
        unsent = now;
    }
    return 0;
}
