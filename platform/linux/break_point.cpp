/*
 * Passes a break request between threads as one atomic function pointer, with an eventfd to end a
 * blocked wait.
 */
#include "platform/linux/break_point.h"

#include <sys/eventfd.h>

#include <atomic>

#include "base/event_fd.h"

namespace plat {
namespace {

std::atomic<BreakTaker> gTaker{nullptr};

}  // namespace

void breakPoint() {
    if (BreakTaker taker = gTaker.load(std::memory_order_acquire)) taker();
}

void askForBreak(BreakTaker taker) {
    gTaker.store(taker, std::memory_order_release);
    // Signalled only after the store, so a thread woken by it finds the taker.
    sim::signalEventFd(breakWakeFd());
}

void clearBreak() { gTaker.store(nullptr, std::memory_order_release); }

int breakWakeFd() {
    static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

}  // namespace plat
