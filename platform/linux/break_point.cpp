/*
 * Passes a break request between threads through one atomic function pointer.
 */
#include "platform/linux/break_point.h"

#include <atomic>

namespace plat {
namespace {

std::atomic<BreakTaker> gTaker{nullptr};

}  // namespace

void breakPoint() {
    // The load leaves the taker installed, so later break points call it again.
    if (BreakTaker taker = gTaker.load(std::memory_order_acquire)) taker();
}

void askForBreak(BreakTaker taker) { gTaker.store(taker, std::memory_order_release); }

}  // namespace plat
