// A null-modem cable over TCP: the program connects as a client; bytes that
// the UART sends go to the peer, bytes from the peer reach the receiver paced
// by the UART's own frame time.
#ifndef ZADEVAZAD_SIM_LINE_TCP_END_H
#define ZADEVAZAD_SIM_LINE_TCP_END_H

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/wire/line_end.h"

namespace sim {

class TcpEnd : public LineEnd {
public:
    // Connects to host:port; `name` (the setting) prefixes every message on
    // standard error.  On failure the end behaves as a cable to nothing.
    TcpEnd(std::string name, const std::string& host, const std::string& port);
    ~TcpEnd() override;

    bool connected() const;

    void attach(std::function<void()> wake) override;
    void fromUart(uint8_t byte, Nanos now) override;
    std::optional<uint8_t> toUart(Nanos now) override;
    uint8_t modemLines() const override;

private:
    void run();
    void flushOnStop(std::vector<uint8_t>& sending);
    void disconnect(const char* why);

    const std::string name_;
    int fd_ = -1;
    int wakeFd_ = -1;  // eventfd: outgoing bytes queued, or stop
    mutable std::mutex mu_;
    std::deque<uint8_t> incoming_;
    std::vector<uint8_t> outgoing_;
    bool open_ = false;
    bool stopping_ = false;
    std::function<void()> wake_;
    std::thread io_;
};

}  // namespace sim

#endif
