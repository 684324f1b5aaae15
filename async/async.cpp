#include "async/async.h"

#include <atomic>

#include "platform.h"

namespace {

// Entries of the register map, in the order of RegOffset / PortAddr.
enum Reg { THR, RBR, DLL, DLM, IER, IIR, LCR, MCR, LSR, MSR, REG_COUNT };

enum : uint8_t {
    PIC_CMD = 0x20,
    PIC_MASK = 0x21,
    PIC_EOI = 0x20,

    IER_NONE = 0x00,
    IER_RX = 0x01,
    IER_RX_TX = 0x03,
    IIR_NONE_PENDING = 0x01,
    IIR_CAUSE = 0x06,
    IIR_CAUSE_RX = 0x04,
    IIR_CAUSE_TX = 0x02,
    LCR_DLAB = 0x80,
    MCR_OUT2 = 0x08,
};

// A refusal by the drain loop is told apart from one by the IER check, whose
// result is the IER byte alone.
const int16_t ASYNC_ERR_DRAIN = 0x0100;

struct PortRow {
    uint16_t base;
    uint8_t vector;
    uint8_t enableMask;
    uint8_t disableMask;
};

const PortRow PortTable[4] = {
    {0x3F8, 0x0C, 0xEF, 0x10},  // COM1, IRQ 4
    {0x2F8, 0x0B, 0xF7, 0x08},  // COM2, IRQ 3
    {0x3E8, 0x0C, 0xEF, 0x10},  // COM3, IRQ 4
    {0x2E8, 0x0B, 0xF7, 0x08},  // COM4, IRQ 3
};

// Each ring index has exactly one writer and is published with a single
// store of its final, already wrapped value; the byte goes in (or is taken)
// before the index that releases it.
typedef std::atomic<uint16_t> RingIndex;
static_assert(RingIndex::is_always_lock_free, "ring indices must be lock-free");

struct AsyncState {
    uint8_t IrqVector;
    uint8_t IrqEnableMask;
    uint8_t IrqDisableMask;
    PlatVector OldIrqHandler;
    uint16_t PortBase;
    uint16_t PortAddr[REG_COUNT];
    uint8_t RxBuf[ASYNC_RING_SIZE];
    RingIndex RxHead;
    RingIndex RxTail;
    uint8_t TxBuf[ASYNC_RING_SIZE];
    RingIndex TxHead;
    RingIndex TxTail;
};

const uint16_t RegOffset[REG_COUNT] = {0, 0, 0, 1, 1, 2, 3, 4, 5, 6};

AsyncState Async;

// Set when AsyncOut gave up on a full ring; later calls then drop at once
// instead of waiting again, until the transmitter shows life.
bool TxStalled;
uint16_t TxStalledTail;
uint16_t TxLost;

inline uint16_t Advance(uint16_t pos) {
    return pos + 1 == ASYNC_RING_SIZE ? 0 : uint16_t(pos + 1);
}

inline int16_t Count(uint16_t head, uint16_t tail) {
    int diff = int(head) - int(tail);
    return int16_t(diff < 0 ? diff + ASYNC_RING_SIZE : diff);
}

inline uint8_t In(Reg r) { return PlatInByte(Async.PortAddr[r]); }
inline void Out(Reg r, uint8_t v) { PlatOutByte(Async.PortAddr[r], v); }

void MaskIrqAndRestoreVector() {
    PlatOutByte(PIC_MASK, PlatInByte(PIC_MASK) | Async.IrqDisableMask);
    PlatSetVect(Async.IrqVector, Async.OldIrqHandler);
}

// Waits for the handler to free a slot; false when the transmitter has not
// taken a byte for ASYNC_OUT_STALL_MS (nothing would ever free one).
bool WaitForTxRoom(uint16_t next) {
    if (TxStalled && Async.TxTail.load(std::memory_order_acquire) == TxStalledTail) return false;
    TxStalled = false;
    uint32_t start = PlatMillis();
    uint16_t tail;
    while ((tail = Async.TxTail.load(std::memory_order_acquire)) == next) {
        if (uint32_t(PlatMillis() - start) >= ASYNC_OUT_STALL_MS) {
            TxStalled = true;
            TxStalledTail = tail;
            return false;
        }
        PlatIdle();  // only the handler frees a slot
    }
    return true;
}

}  // namespace

int16_t AsyncInit(int16_t port) {
    const PortRow& row = PortTable[(port >= 0 && port <= 2) ? port : 3];
    Async.PortBase = row.base;
    Async.IrqVector = row.vector;
    Async.IrqEnableMask = row.enableMask;
    Async.IrqDisableMask = row.disableMask;
    for (int i = 0; i < REG_COUNT; ++i) Async.PortAddr[i] = uint16_t(Async.PortBase + RegOffset[i]);

    AsyncClear();
    Async.OldIrqHandler = PlatGetVect(Async.IrqVector);
    PlatSetVect(Async.IrqVector, AsyncIrqHandler);
    PlatOutByte(PIC_MASK, PlatInByte(PIC_MASK) & Async.IrqEnableMask);

    Out(LCR, In(LCR) & uint8_t(~LCR_DLAB));
    Out(IER, IER_NONE);
    uint8_t ier = In(IER);
    if (ier != 0) {
        MaskIrqAndRestoreVector();
        return int16_t(ier);
    }

    Out(IER, IER_RX_TX);
    uint8_t iir = 0;
    for (int round = 0; !(iir & IIR_NONE_PENDING); ++round) {
        if (round == ASYNC_DRAIN_LIMIT) {
            // Something keeps reporting a cause: do not leave it wired up.
            Out(IER, IER_NONE);
            MaskIrqAndRestoreVector();
            return int16_t(ASYNC_ERR_DRAIN | iir);
        }
        (void)In(RBR);
        (void)In(LSR);
        (void)In(MSR);
        iir = In(IIR);
    }

    Out(MCR, In(MCR) | MCR_OUT2);
    AsyncClear();
    return 0;
}

void AsyncStop(void) {
    PlatOutByte(PIC_MASK, PlatInByte(PIC_MASK) | Async.IrqDisableMask);
    Out(LCR, In(LCR) & uint8_t(~LCR_DLAB));
    Out(IER, IER_NONE);
    Out(MCR, In(MCR) & uint8_t(~MCR_OUT2));
    PlatSetVect(Async.IrqVector, Async.OldIrqHandler);
}

void AsyncSet(uint16_t baud, int16_t lcr) {
    if (baud == 0) return;
    uint16_t divisor = uint16_t(115200UL / baud);
    PlatDisable();
    // 0xFF sets DLAB, and with it every frame bit and break (bit 6): for the
    // moment until the final LCR write the line is held in break and any
    // byte in the shift register is lost.  Interrupts stay off throughout,
    // so the handler never meets the divisor latch in place of RBR and IER.
    Out(LCR, 0xFF);
    Out(DLL, uint8_t(divisor & 0xFF));
    Out(DLM, uint8_t(divisor >> 8));
    Out(LCR, uint8_t(lcr) & uint8_t(~LCR_DLAB));
    PlatEnable();
}

void AsyncHand(int16_t bits) { Out(MCR, uint8_t(bits) | MCR_OUT2); }

uint16_t AsyncStat(void) {
    uint8_t msr = In(MSR);
    uint8_t lsr = In(LSR);
    return uint16_t(msr << 8 | lsr);
}

int16_t AsyncIn(void) {
    uint16_t tail = Async.RxTail.load(std::memory_order_relaxed);
    if (tail == Async.RxHead.load(std::memory_order_acquire)) return 0;
    uint8_t byte = Async.RxBuf[tail];
    Async.RxTail.store(Advance(tail), std::memory_order_release);
    return byte;
}

void AsyncOut(int16_t ch) {
    uint16_t head = Async.TxHead.load(std::memory_order_relaxed);
    uint16_t next = Advance(head);
    if (next == Async.TxTail.load(std::memory_order_acquire) && !WaitForTxRoom(next)) {
        // Dropped; the IER write below still re-arms a transmitter whose
        // interrupt was merely lost.
        if (TxLost != 0xFFFF) TxLost++;
    } else {
        Async.TxBuf[head] = uint8_t(ch);
        Async.TxHead.store(next, std::memory_order_release);
    }
    Out(IER, IER_RX_TX);
}

int16_t AsyncInStat(void) {
    return Count(Async.RxHead.load(std::memory_order_acquire), Async.RxTail.load(std::memory_order_acquire));
}

int16_t AsyncOutStat(void) {
    return Count(Async.TxHead.load(std::memory_order_acquire), Async.TxTail.load(std::memory_order_acquire));
}

void AsyncClear(void) {
    PlatDisable();
    Async.RxHead.store(0, std::memory_order_relaxed);
    Async.RxTail.store(0, std::memory_order_relaxed);
    Async.TxHead.store(0, std::memory_order_relaxed);
    Async.TxTail.store(0, std::memory_order_relaxed);
    TxStalled = false;
    PlatEnable();
}

void AsyncIrqHandler(void) {
    uint8_t cause = In(IIR) & IIR_CAUSE;
    if (cause == IIR_CAUSE_RX) {
        uint16_t head = Async.RxHead.load(std::memory_order_relaxed);
        Async.RxBuf[head] = In(RBR);
        uint16_t next = Advance(head);
        if (next != Async.RxTail.load(std::memory_order_acquire)) Async.RxHead.store(next, std::memory_order_release);
    } else if (cause == IIR_CAUSE_TX) {
        uint16_t tail = Async.TxTail.load(std::memory_order_relaxed);
        if (tail == Async.TxHead.load(std::memory_order_acquire)) {
            Out(IER, IER_RX);
        } else {
            uint8_t byte = Async.TxBuf[tail];
            Async.TxTail.store(Advance(tail), std::memory_order_release);
            Out(THR, byte);
        }
    }
    PlatOutByte(PIC_CMD, PIC_EOI);
    // The 8259 takes a request on a rising edge only.  If another cause is
    // still pending at the UART, INTR has stayed high through this entry and
    // would never interrupt again; taking IER to 0 and back drops INTR and
    // raises it anew, an edge that brings the next entry.
    uint8_t ier = In(IER);
    Out(IER, IER_NONE);
    Out(IER, ier);
}

uint16_t AsyncOutLost(void) {
    uint16_t lost = TxLost;
    TxLost = 0;
    return lost;
}
