// The command channel: the one path to the display.  Commands and text go out
// through printfComm; replies come back through the two waits.
#ifndef ZADEVAZAD_CHANNEL_COMM_H
#define ZADEVAZAD_CHANNEL_COMM_H

#include <stdint.h>

enum {
    PRINTF_BUF_SIZE = 2048,

    // The line as the console sets it up: 19200 baud, ten bit times a byte.
    COMM_BAUD = 19200,
    COMM_BITS_PER_BYTE = 10,

    // How long a wait gives the display, counted from the moment the request
    // has left the transmit ring (the wait adds the line time of whatever is
    // still queued).  A query reply is a handful of bytes; an EEPROM erase
    // takes the display a while.
    COMM_REPLY_TIMEOUT_MS = 2000,
    COMM_ACK_TIMEOUT_MS = 30000,
    // How long the wait for the transmit ring to empty goes on while not a
    // byte leaves the UART: a line that moves at all is waited for however
    // slowly it moves (a busy machine runs it below its rate).
    COMM_DRAIN_STALL_MS = 2000,
};

// Formats like printf into the static printf_buf and queues the bytes up to
// the first NUL.  Text beyond 2047 characters is cut there.  Returns the count
// that the formatting gives, whether or not all of it was sent.
int16_t printfComm(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Waits for ACK (1) or NAK (0), passing over every other byte.  A display that
// stays silent for COMM_ACK_TIMEOUT_MS also gives 0; commTimedOut() tells the
// two apart.
int16_t waitCommAck(void);

// Collects a reply that starts with ESC and ends with term into buf, which has
// room for maxlen + 1 bytes; always NUL-terminated, never written beyond
// buf[maxlen].  maxlen below 1 returns at once with buf untouched.  Returns 1
// when the reply is complete (or nothing was asked for), 0 when the display
// gave no complete reply within COMM_REPLY_TIMEOUT_MS; buf then holds what
// was collected, possibly nothing.
int16_t waitCommESC(char* buf, char term, int16_t maxlen);

// The same for the reply to one query: a reply frame counts only when its
// first bytes after the ESC are `letters` (the query's own: "?V", "T?P",
// "E?F"); a frame with other letters is passed over whole.  Null letters
// take any frame.
int16_t waitCommESCFor(const char* letters, char* buf, char term, int16_t maxlen);

// 1 when the last waitCommAck or waitCommESC ran out of time, else 0.
int16_t commTimedOut(void);

// Waits until every queued byte has left the UART (the shift register
// included), for as long as bytes keep leaving it; once none has left for
// COMM_DRAIN_STALL_MS it gives up.  Returns how many bytes did not go out:
// 0 when everything did.
int16_t waitCommSent(void);

// Milliseconds that `bytes` bytes take on the line, rounded up.
uint32_t commLineMs(int16_t bytes);

#endif
