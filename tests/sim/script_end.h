// A far end for tests: records what the UART sends, offers what the test
// queues.  Locked, so real-time tests may feed it from their own thread.
#ifndef ZADEVAZAD_TESTS_SIM_SCRIPT_END_H
#define ZADEVAZAD_TESTS_SIM_SCRIPT_END_H

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "sim/wire/line_end.h"

namespace sim::test {

struct ScriptLine {
    std::mutex mu;
    std::vector<uint8_t> sent;       // from the UART, in order
    std::vector<Nanos> sentAt;       // when each frame ended
    std::deque<uint8_t> toSend;      // for the UART
    bool echo = false;               // send back every byte received
    uint8_t modem = kModemCts | kModemDsr | kModemDcd;
    LineSettings settings;
    std::function<void()> wake;
};

class ScriptEnd : public LineEnd {
public:
    explicit ScriptEnd(ScriptLine& line) : line_(line) {}
    void attach(std::function<void()> wake) override {
        std::lock_guard lock(line_.mu);
        line_.wake = std::move(wake);
    }
    void fromUart(uint8_t byte, Nanos now) override {
        std::lock_guard lock(line_.mu);
        line_.sent.push_back(byte);
        line_.sentAt.push_back(now);
        if (line_.echo) line_.toSend.push_back(byte);
    }
    std::optional<uint8_t> toUart(Nanos) override {
        std::lock_guard lock(line_.mu);
        if (line_.toSend.empty()) return std::nullopt;
        uint8_t b = line_.toSend.front();
        line_.toSend.pop_front();
        return b;
    }
    void settingsChanged(const LineSettings& s) override {
        std::lock_guard lock(line_.mu);
        line_.settings = s;
    }
    uint8_t modemLines() const override {
        std::lock_guard lock(line_.mu);
        return line_.modem;
    }

private:
    ScriptLine& line_;
};

// Queues bytes for the UART from outside the line clock and wakes it.
inline void feed(ScriptLine& line, std::initializer_list<uint8_t> bytes) {
    std::function<void()> wake;
    {
        std::lock_guard lock(line.mu);
        line.toSend.insert(line.toSend.end(), bytes.begin(), bytes.end());
        wake = line.wake;
    }
    if (wake) wake();
}

}  // namespace sim::test

#endif
