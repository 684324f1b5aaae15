// The terminal's control strings' way while a signal handler may use it: a
// terminal that takes the place of another (a new pty) never frees what a
// handler is writing through.  Shown by the sanitizers' build, which sees a
// use after free.
#include "platform/linux/terminal.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace plat {
namespace {

struct OwnPty {
    int master = -1, slave = -1;
    OwnPty() { (void)::openpty(&master, &slave, nullptr, nullptr, nullptr); }
    ~OwnPty() {
        ::close(master);
        ::close(slave);
    }
};

TEST(Terminal, ASwitchToAnotherTerminalKeepsTheWayOfAHandlerThatRestoresIt) {
    OwnPty first, second;
    ASSERT_GE(first.slave, 0);
    ASSERT_GE(second.slave, 0);
    int owner = 0;
    std::atomic<bool> done{false};
    // As the watchdog's handler or a crash would, at any moment.
    std::thread restorer([&] {
        while (!done) restoreTerminalNow();
    });
    // The terminals' screens take the control strings.
    std::thread screens([&] {
        char buffer[4096];
        while (!done) {
            pollfd p[2] = {{first.master, POLLIN, 0}, {second.master, POLLIN, 0}};
            if (::poll(p, 2, 10) <= 0) continue;
            for (const pollfd& q : p)
                if (q.revents & POLLIN) (void)!::read(q.fd, buffer, sizeof buffer);
        }
    });
    for (int i = 0; i < 100000; ++i) {
        ASSERT_TRUE(takeTerminal(i % 2 ? second.slave : first.slave, &owner));
        releaseTerminal(&owner);
    }
    done = true;
    restorer.join();
    screens.join();
    // Both terminals are as they were: the raw mode always went back.
    for (int fd : {first.slave, second.slave}) {
        termios mode{};
        ASSERT_EQ(::tcgetattr(fd, &mode), 0);
        EXPECT_NE(mode.c_lflag & ICANON, 0u);
    }
}

}  // namespace
}  // namespace plat
