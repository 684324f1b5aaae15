// Interrupt-driven driver for one 8250/16450 UART on COM1..COM4.
//
// The program and the interrupt handler share only the two rings and their
// four indices; each index has one writer and is published with one store of
// its final value.
#ifndef ZADEVAZAD_ASYNC_ASYNC_H
#define ZADEVAZAD_ASYNC_ASYNC_H

#include <stdint.h>

enum {
    // One slot of each ring always stays free, so that head = tail means
    // empty and never full: a ring holds at most ASYNC_RING_SIZE - 1 bytes.
    ASYNC_RING_SIZE = 8196,
    // A transmit ring that stays full this long means the transmitter is dead
    // (no UART, no interrupt): AsyncOut then drops instead of hanging.
    ASYNC_OUT_STALL_MS = 1000,
    // The port's bring-up gives up on an IIR that never reports "nothing
    // pending" after this many rounds of its drain loop.
    ASYNC_DRAIN_LIMIT = 64,
};

// Bits of the line status byte, the low byte of AsyncStat.
enum {
    ASYNC_LSR_DATA_READY = 0x01,
    ASYNC_LSR_OVERRUN = 0x02,
    ASYNC_LSR_THR_EMPTY = 0x20,
    ASYNC_LSR_TX_EMPTY = 0x40,  // holding and shift register both empty
};

int16_t AsyncInit(int16_t port);
void AsyncStop(void);
void AsyncSet(uint16_t baud, int16_t lcr);
void AsyncHand(int16_t bits);
uint16_t AsyncStat(void);
int16_t AsyncIn(void);
void AsyncOut(int16_t ch);
int16_t AsyncInStat(void);
int16_t AsyncOutStat(void);
void AsyncClear(void);
void AsyncIrqHandler(void);

// Bytes that AsyncOut dropped on a stalled transmitter since the last call,
// so that the caller can say so (at most 65535).
uint16_t AsyncOutLost(void);

#endif
