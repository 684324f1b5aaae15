/*
 * Holds the run's outcome in three lock-free atomics, from which runStatus() works out the exit
 * status afresh at each call.
 */
#include "platform/linux/run_status.h"

#include <atomic>

namespace plat {
namespace {

std::atomic<int> gProgramStatus{0};
std::atomic<int> gSignal{0};
std::atomic<bool> gLoss{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "read in a signal handler");

}  // namespace

void keepProgramStatus(int status) noexcept { gProgramStatus.store(status); }

void keepEndingSignal(int sig) noexcept {
    int none = 0;
    // Swaps only while gSignal is still 0, so SIGINT (2) followed by SIGTERM (15) still gives 130.
    gSignal.compare_exchange_strong(none, sig);
}

void noteLoss() noexcept { gLoss.store(true); }

int runStatus() noexcept {
    if (const int sig = gSignal.load()) return 128 + sig;
    if (gLoss.load()) return 1;
    return gProgramStatus.load();
}

}  // namespace plat
