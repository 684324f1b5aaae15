// A listening TCP socket for the emulated display's line.
#ifndef ZADEVAZAD_TOOLS_KELVO_DISPLAY_TCP_LISTENER_H
#define ZADEVAZAD_TOOLS_KELVO_DISPLAY_TCP_LISTENER_H

#include <string>

namespace kelvo_display {

class TcpListener {
public:
    // Throws std::runtime_error saying what failed.
    TcpListener(const std::string& host, const std::string& port);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    int fd() const { return fd_; }
    // Where it actually listens, as HOST:PORT (the port filled in when 0 was asked for).
    const std::string& address() const { return address_; }

    // A waiting connection as a non-blocking socket, and its peer's address;
    // -1 when there is none.
    int accept(std::string* peer);
    // A waiting connection closed at once (the display serves one client at
    // a time): its peer's address, empty when none was waiting.
    std::string turnAway();

private:
    int fd_ = -1;
    std::string address_;
};

}  // namespace kelvo_display

#endif
