// The built program beside processes that keep every core busy: the line
// then runs below its rate, and nothing typed may be lost for that.
#include <gtest/gtest.h>

#include "bench/busy_processes.h"
#include "tests/console/program_runner.h"

namespace console_test {
namespace {

using namespace std::chrono_literals;

// Piped keys, then the end of the input: the console waits for as long as
// the line moves, however slowly a loaded machine runs it, and every byte
// reaches the far end.
TEST(ProgramUnderLoad, EndOfInputSendsEveryTypedByte) {
    BusyProcesses busy(3);
    DisplayPeer peer;
    std::string keys;
    for (int i = 0; i < 8000; ++i) keys += static_cast<char>('a' + i % 26);
    RunResult run = runProgram({"COM1"}, {"LC_ALL=C", "ZADEVAZAD_COM1=tcp:127.0.0.1:" + std::to_string(peer.port())},
                               keys, 60s);
    ASSERT_FALSE(run.timedOut) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string expected = "\x1b!C1;" + keys;
    EXPECT_TRUE(peer.waitFor(expected.size(), 5s)) << peer.received().size() << " of " << expected.size();
    EXPECT_TRUE(peer.received() == expected) << peer.received().size() << " of " << expected.size() << " bytes";
    EXPECT_EQ(run.err, "COM1: a TCP peer at 127.0.0.1:" + std::to_string(peer.port()) + "\n");
}

}  // namespace
}  // namespace console_test
