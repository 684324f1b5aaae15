// The one wait: what ends it, and that interrupts do not.
#include "base/wait.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace sim {
namespace {

using namespace std::chrono_literals;

// A pipe whose ends close with it. Both ends are non-blocking, which fill() depends on. If pipe2
// fails, both stay -1 and the destructor closes nothing.
struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
    // The ASSERT returns from put() alone; a test that calls it goes on after the failure.
    void put() const { ASSERT_EQ(::write(write, "x", 1), 1); }
    // Writes until the kernel refuses. Without O_NONBLOCK the last write would block for good,
    // since nobody reads the other end.
    void fill() const {
        char block[4096] = {};
        while (::write(write, block, sizeof block) > 0) {
        }
    }
    // Forgetting the number keeps the destructor from closing it a second time, when it may
    // already belong to another descriptor.
    void hangUp() {
        ::close(write);
        write = -1;
    }
};

TEST(Wait, EndsOnWhatWasAskedTheStopOrTheDeadline) {
    struct Row {
        const char* name;
        short events;
        bool data, full, hungUp, stop, noFd;
        Waited expected;
        // The bits that must be among those reported. A ready descriptor may show further ones;
        // the other outcomes must report 0.
        short seen;
    };
    // The hung up row asks for POLLIN and gets POLLHUP, which poll reports whether or not it was
    // asked for.
    const Row rows[] = {
        {"readable", POLLIN, true, false, false, false, false, Waited::kReady, POLLIN},
        {"nothing to read", POLLIN, false, false, false, false, false, Waited::kTimedOut, 0},
        {"hung up", POLLIN, false, false, true, false, false, Waited::kReady, POLLHUP},
        {"room to write", POLLOUT, false, false, false, false, false, Waited::kReady, POLLOUT},
        {"no room to write", POLLOUT, false, true, false, false, false, Waited::kTimedOut, 0},
        {"the stop wins over a readable descriptor", POLLIN, true, false, false, true, false, Waited::kStopped, 0},
        {"the stop alone", POLLIN, false, false, false, true, true, Waited::kStopped, 0},
        {"the deadline alone", POLLIN, false, false, false, false, true, Waited::kTimedOut, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Pipe line, stop;
        if (row.data) line.put();
        if (row.full) line.fill();
        if (row.hungUp) line.hangUp();
        if (row.stop) stop.put();
        const int fd = row.noFd ? -1 : row.events == POLLOUT ? line.write : line.read;
        // Starts with every bit set, so a wait that returns without writing it fails the check for
        // 0 below.
        short seen = -1;
        // The -1 ahead of the stop's descriptor shows that an unset entry in the list is passed
        // over and the next one still watched.
        EXPECT_EQ(waitFor(fd, row.events, {-1, stop.read}, WaitClock::now() + 20ms, &seen), row.expected);
        EXPECT_EQ(seen & row.seen, row.seen);
        if (row.expected != Waited::kReady) {
            EXPECT_EQ(seen, 0);
        }
        // The wait looks at the stop without consuming it, so one byte can end several waits in
        // turn.
        if (row.stop) {
            char c;
            EXPECT_EQ(::read(stop.read, &c, 1), 1) << "the stop is left for the next look";
        }
    }
}

TEST(Wait, AStopFromAnotherThreadEndsAWaitWithoutADeadline) {
    Pipe line, stop;
    std::thread stopper([&] {
        // Gives the wait time to begin first. Should the stop come earlier all the same, its byte
        // stays in the pipe and the result is the same.
        std::this_thread::sleep_for(50ms);
        stop.put();
    });
    EXPECT_EQ(waitReadable(line.read, {stop.read}, kNoDeadline), Waited::kStopped);
    stopper.join();
}

void onSignal(int) {}

// A signal handler without SA_RESTART makes the kernel's wait return early
// with EINTR; the wait goes on, and towards the same deadline.
TEST(Wait, InterruptsNeitherEndNorStretchIt) {
    // Value initialisation leaves sa_flags at 0, so SA_RESTART is not set.
    struct sigaction action{}, saved{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
    std::atomic<bool> done{false};
    const pthread_t waiter = pthread_self();
    // A signal about each millisecond means some 200 of them within the wait. A wait that began
    // its 200ms anew after each would not end while this thread runs.
    std::thread interrupter([&] {
        while (!done) {
            pthread_kill(waiter, SIGUSR1);
            std::this_thread::sleep_for(1ms);
        }
    });
    Pipe line;
    const auto start = WaitClock::now();
    const Waited waited = waitReadable(line.read, {}, start + 200ms);
    const auto took = WaitClock::now() - start;
    done = true;
    // The thread has to be gone before the old handler returns: the default action of SIGUSR1 ends
    // the process.
    interrupter.join();
    sigaction(SIGUSR1, &saved, nullptr);
    EXPECT_EQ(waited, Waited::kTimedOut);
    // The lower bound catches a wait that an interrupt ended; the upper one is wide enough for a
    // loaded machine.
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 2s) << "the interrupts stretched the wait";
}

TEST(Wait, ADeadlineThatHasComeStillLooksOnce) {
    Pipe line, stop;
    line.put();
    // With the deadline a second gone, the wait may not block, yet it still has to report what is
    // ready at that moment.
    const auto past = WaitClock::now() - 1s;
    EXPECT_EQ(waitReadable(line.read, {}, past), Waited::kReady);
    EXPECT_EQ(waitWritable(line.write, {}, past), Waited::kReady);
    // The same past deadline gives false with an empty stop pipe and true once the byte is in it.
    EXPECT_FALSE(sleepUnlessStopped({stop.read}, past));
    stop.put();
    EXPECT_TRUE(sleepUnlessStopped({stop.read}, past));
}

}  // namespace
}  // namespace sim
