// Faulty displays for kelvo-check's tests: a TCP proxy between the check
// and kelvo-display that spoils the traffic in one scripted way.  It serves
// one connection, on a thread of its own, until it is destroyed.
#ifndef ZADEVAZAD_TESTS_CHECK_FAULT_PROXY_H
#define ZADEVAZAD_TESTS_CHECK_FAULT_PROXY_H

#include <chrono>
#include <string>
#include <thread>

namespace check_test {

struct Fault {
    int dropEvery = 0;                   // toward the display: every Nth byte is lost
    bool shiftTextPosition = false;      // T?P is answered one column off
    std::chrono::milliseconds delay{0};  // every byte from the display comes this much later
    std::size_t punctualReplies = 0;     // but the first this many replies, which come at once
    bool swallowAck = false;             // the ACK after EE never comes
    bool muteAfterMalformed = false;     // once a malformed command has passed, the display says nothing
    std::string version;                 // not empty: the answer to ?V
    int dropInDrawingEvery = 0;          // toward the display: every Nth byte inside a G command is lost
    bool flood = false;                  // the display sends 0xFF without end, as fast as it is taken
    std::size_t replyBytes = 0;          // not 0: every reply becomes this many bytes, 0x00 to 0xFF in turn
    // Toward the display: the first digit of every drawing command (GL, GR,
    // GfR, GK, GE) is lost, which leaves a well-formed command that draws
    // elsewhere: no reply shows it, only the picture does.
    bool dropInDrawings = false;
};

class FaultProxy {
public:
    FaultProxy(int displayPort, Fault fault);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    int port() const { return port_; }

private:
    void serve();

    const int displayPort_;
    const Fault fault_;
    int listener_ = -1;
    int port_ = 0;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace check_test

#endif
