// The driver on a stepped PC: the test moves the line and enters the handler
// where it chooses, and reads the port accesses back from the bus log.
#ifndef ZADEVAZAD_TESTS_ASYNC_DRIVER_FIXTURE_H
#define ZADEVAZAD_TESTS_ASYNC_DRIVER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <vector>

#include "async/async.h"
#include "sim/pc/stepped_pc.h"
#include "tests/sim/script_end.h"

namespace sim {
inline void PrintTo(const PortAccess& a, std::ostream* os) {
    char text[32];
    std::snprintf(text, sizeof text, "%s %03X %02X", a.dir == PortAccess::kIn ? "in " : "out", a.port, a.value);
    *os << text;
}
}  // namespace sim

namespace sim::test {

class SteppedDriver : public ::testing::Test {
protected:
    void SetUp() override {
        pc.fitUart(0, std::make_unique<ScriptEnd>(line));
        pc.start();
    }
    void TearDown() override { pc.setClockHook(nullptr); }

    // COM1 at 19200 8N1 with DTR and RTS, as the console opens it.
    void open() {
        ASSERT_EQ(AsyncInit(0), 0);
        AsyncSet(19200, 3);
        AsyncHand(3);
    }
    Nanos frame() { return pc.uartForTests(0)->frameTime(); }
    // Runs the line one frame and enters the handler for what is pending.
    void runFrames(int n) {
        for (int i = 0; i < n; ++i) {
            pc.advance(frame());
            pc.deliverInterrupts();
        }
    }
    void receive(uint8_t byte) {
        feed(line, {byte});
        pc.advance(Nanos(0));
        runFrames(1);
    }
    std::vector<PortAccess> logOf(auto&& action) {
        pc.busForTests().clearLog();
        pc.busForTests().setLogging(true);
        action();
        pc.busForTests().setLogging(false);
        return pc.busForTests().log();
    }

    ScriptLine line;
    SteppedPc pc;
};

inline PortAccess In(uint16_t port, uint8_t v) { return {port, v, PortAccess::kIn}; }
inline PortAccess Out(uint16_t port, uint8_t v) { return {port, v, PortAccess::kOut}; }

}  // namespace sim::test

#endif
