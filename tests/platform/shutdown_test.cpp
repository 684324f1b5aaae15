// The end of a run on the real platform, where the program is somewhere that
// no break point reaches.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <utility>

#include "tests/console/program_runner.h"

namespace console_test {
namespace {

using namespace std::chrono_literals;

// SIGTERM while the program is paused between the writes that set its rate:
// the port is not released beside it (that would close the divisor latch
// under it and send the divisor as data), the machine is powered off instead,
// and the run ends within a second with 128 + 15.
TEST(Shutdown, SignalDuringARateChangeSendsNoDivisorByte) {
    // Answers the first bytes, so that the program knows its line is up.
    DisplayPeer peer([answered = false](const std::string&) mutable {
        return std::exchange(answered, true) ? std::string() : std::string("R");
    });
    RunSpec how;
    how.program = PAUSED_RATE_CHANGE_BIN;
    how.env = {"LC_ALL=C", "ZADEVAZAD_COM1=tcp:127.0.0.1:" + std::to_string(peer.port())};
    how.keepInputOpen = 30s;
    how.signal = SIGTERM;
    how.signalOnceOutHas = "paused\n";
    std::string beforeSignal;
    how.onSignal = [&] { beforeSignal = peer.received(); };
    RunResult run = runProgram(how);
    ASSERT_FALSE(run.timedOut) << run.err;
    ASSERT_EQ(run.out, "paused\n") << run.err;
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    EXPECT_LT(run.afterSignal, 1s);
    std::this_thread::sleep_for(100ms);  // anything still on its way
    EXPECT_FALSE(beforeSignal.empty());
    EXPECT_EQ(peer.received(), beforeSignal) << "bytes reached the line after the signal";
}

}  // namespace
}  // namespace console_test
