#include "sim/pc/line_keeper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/threads/start_thread.h"
#include "sim/threads/event_fd.h"

namespace sim {

namespace {

int checked(int fd, const char* what) {
    if (fd < 0) {
        std::fprintf(stderr, "internal error: %s: %s\n", what, std::strerror(errno));
        std::abort();
    }
    return fd;
}

}  // namespace

LineKeeper::LineKeeper(LineRunner& lines, ProgramWake& programWake, const Clock::time_point& origin,
                       std::function<void()> requestEntry)
    : lines_(lines), programWake_(programWake), origin_(origin), requestEntry_(std::move(requestEntry)) {
    wakeFd_ = checked(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "eventfd");
    timerFd_ = checked(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC), "timerfd_create");
}

LineKeeper::~LineKeeper() {
    stop();
    close(timerFd_);
    close(wakeFd_);
}

void LineKeeper::start() { thread_ = startThread("line clock", [this] { run(); }); }

void LineKeeper::stop() {
    if (!thread_.joinable()) return;
    stopping_.store(true);
    wakeClock();
    thread_.join();
}

void LineKeeper::retire() {
    stopping_.store(true);
    lineLock_.lock();  // for good
    keeper_.store(Keeper::kNobody);
}

void LineKeeper::kick() {
    kicked_.store(true);
    if (keeper_.load() == Keeper::kProgram) {
        // The program takes the kick, or hands it to the clock with the line
        // (handBack reads kicked_ after it has said that it left).
        programWake_.bump();
        return;
    }
    if (clockSleeping_.load()) wakeClock();
}

void LineKeeper::lookBy(Nanos due) {
    // A keeper at work may be about to set its timer from what it saw
    // before this frame began: it must look once more.  A sleeping one has
    // set its timer already.
    if (keeper_.load() != Keeper::kNobody || due.count() < armedAt_.load()) kick();
}

void LineKeeper::wakeClock() {
    signalEventFd(wakeFd_);
}

// The timer runs on CLOCK_MONOTONIC, which steady_clock reads on Linux.
void LineKeeper::arm(Nanos at) {
    if (at.count() == armedAt_.load()) return;
    armedAt_.store(at.count());
    itimerspec wake{};
    if (at != Nanos::max()) {
        const Nanos absolute = std::chrono::duration_cast<Nanos>(origin_.time_since_epoch()) + at;
        const int64_t ns = std::max<int64_t>(absolute.count(), 1);
        wake.it_value = {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
    }
    timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &wake, nullptr);
}

bool LineKeeper::takeForProgram() {
    if (stopping_.load() || !lineLock_.try_lock()) return false;
    keeper_.store(Keeper::kProgram);
    arm(Nanos::max());
    return true;
}

void LineKeeper::handBack(Nanos next) {
    arm(next);
    keeper_.store(Keeper::kNobody);
    const bool kicked = kicked_.load();
    lineLock_.unlock();
    if (kicked) wakeClock();
}

void LineKeeper::run() {
    // Frames end every 87 us at 115200 baud; the default 50 us of timer
    // slack would eat most of the handler's time to fetch a byte.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    for (;;) {
        // Said before the keeper is read: a kick then either finds the clock
        // sleeping and wakes it, or comes before the program's hand-back,
        // which passes it on.
        clockSleeping_.store(true);
        const bool programKeeps = keeper_.load() == Keeper::kProgram;
        if ((programKeeps || !kicked_.load()) && !stopping_.load()) {
            pollfd fds[2] = {{timerFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            poll(fds, 2, -1);
            if (fds[0].revents & POLLIN) {
                drainEventFd(timerFd_);
                armedAt_.store(Nanos::max().count());  // it went off
            }
            if (fds[1].revents & POLLIN) drainEventFd(wakeFd_);
        }
        clockSleeping_.store(false);
        if (stopping_.load()) return;
        if (!lineLock_.try_lock()) {
            // The program has the line, and what woke us (a frame's end, a
            // kick) must not be lost with the timer just drained: the
            // program looks at the line again on this kick, and hands it
            // back with a wake.  One that is handing the line back (or just
            // taking it) lets it go in a moment: wait for that instead.
            kicked_.store(true);
            if (keeper_.load() == Keeper::kProgram) continue;
            lineLock_.lock();
            if (stopping_.load()) {
                lineLock_.unlock();
                return;
            }
        }
        keeper_.store(Keeper::kClock);
        Nanos next;
        do {
            kicked_.store(false);
            bool raise = false;
            next = lines_.runDue(now(), true, raise);
            if (raise) requestEntry_();
        } while (kicked_.load() && !stopping_.load());
        arm(next);
        keeper_.store(Keeper::kNobody);
        lineLock_.unlock();
    }
}

}  // namespace sim
