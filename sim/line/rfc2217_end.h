// A serial port on another machine, reached over TCP with RFC 2217 (a
// serial server such as a farm's exported port, or kelvo-display
// --rfc2217): the connection, its retries and its reports are the TCP far
// end's; over it the end speaks Telnet with the COM-PORT-OPTION (see
// rfc2217::ClientSession), so the remote UART runs at the simulated UART's
// rate and frame, with its DTR, RTS and break, and the server's modem
// state reaches the UART's MSR.
//
// The line is up once the server has taken the com-port option; what the
// UART sent before is held for it, as for the first TCP connection.  A
// server that does not take it within kAgreementLimit (a raw TCP accepter,
// or Telnet without the option) is said once; the line then leads nowhere
// for good, since every new attempt would put the negotiation's bytes on
// that server's line as data.  Settings the server refuses or changes are
// said once each on standard error; the trace hears every setting sent and
// every answer.
#ifndef ZADEVAZAD_SIM_LINE_RFC2217_END_H
#define ZADEVAZAD_SIM_LINE_RFC2217_END_H

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/line/rfc2217_client.h"
#include "sim/line/tcp_end.h"

namespace sim {

class Rfc2217End : public TcpEnd {
public:
    static constexpr std::chrono::milliseconds kAgreementLimit{2500};

    Rfc2217End(std::string name, std::string host, std::string port);
    ~Rfc2217End() override;

    void settingsChanged(const LineSettings& settings) override;

    // The advice for a server that does not speak RFC 2217.
    static std::string notComPortAdvice(const std::string& where);

private:
    bool begin(std::vector<uint8_t>& out) override;
    void encode(const Outgoing& op, std::vector<uint8_t>& out) override;
    Verdict decode(const uint8_t* bytes, std::size_t count, std::vector<uint8_t>& out) override;
    std::optional<Clock::time_point> due() const override;
    Verdict look(Clock::time_point now, std::vector<uint8_t>& out) override;

    // After the session has moved: the line up at the agreement, the modem
    // lines, and what there is to tell.
    Verdict follow(std::vector<uint8_t>& out);
    Verdict giveUp(const std::string& why);

    std::mutex settingsMu_;
    std::optional<LineSettings> latest_;

    // The thread's own: one session a connection.
    std::optional<rfc2217::ClientSession> session_;
    std::optional<Clock::time_point> agreeBy_;
    bool up_ = false;
    std::vector<uint8_t> toUart_;
    std::vector<uint8_t> held_;  // from the UART before the agreement
};

}  // namespace sim

#endif
