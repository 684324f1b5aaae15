// Interrupt-driven driver for one 8250/16450 UART on COM1..COM4.
//
// The program and the interrupt handler share only the two rings and their
// four indices; each index has one writer and is published with one store of
// its final value.
#ifndef ZADEVAZAD_ASYNC_ASYNC_H
#define ZADEVAZAD_ASYNC_ASYNC_H

#include <stdint.h>

enum {
    ASYNC_RING_SIZE = 8196,
    // A transmit ring that stays full this long means the transmitter is dead
    // (no UART, no interrupt): AsyncOut then drops instead of hanging.
    ASYNC_OUT_STALL_MS = 1000,
    // The port's bring-up gives up on an IIR that never reports "nothing
    // pending" after this many rounds of its drain loop.
    ASYNC_DRAIN_LIMIT = 64,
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

#endif
