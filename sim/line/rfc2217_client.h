// The client's side of one RFC 2217 connection, without any I/O: what it
// sends first, the UART's settings as com-port messages (only what changed
// since the last ones), data with 0xFF doubled, and what the server's bytes
// mean (data, negotiation, answers, modem state).  The far end
// (Rfc2217End) and kelvo-check's link carry its bytes.
//
// It asks for BINARY both ways and offers COM-PORT-OPTION; the port is
// usable once the server has said DO COM-PORT-OPTION.  Settings wait for
// that and then go out in full; no answer is ever waited for (servers leave
// out some, such as SET-CONTROL for DTR and RTS): an answer that comes is
// compared with what was asked, and one that differs is noted once.
#ifndef ZADEVAZAD_SIM_LINE_RFC2217_CLIENT_H
#define ZADEVAZAD_SIM_LINE_RFC2217_CLIENT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/line/rfc2217_codec.h"
#include "sim/wire/line_end.h"

namespace sim::rfc2217 {

class ClientSession : private Sink {
public:
    // Something to tell: for the trace, and (`sayOnce`) on standard error.
    struct Note {
        enum Kind { kSent, kAnswered, kDiffers } kind;
        std::string text;
    };
    enum class Agreement { kPending, kAgreed, kRefused };

    // The negotiation that opens the connection.
    void start(std::vector<uint8_t>& out);

    // The UART's current settings: sent now when the port is agreed
    // (what differs from the last ones sent), otherwise once it is.
    void settings(const LineSettings& settings, std::vector<uint8_t>& out);
    // A byte of the UART's, for the server (dropped before the agreement:
    // the line is not up then).
    void data(uint8_t byte, std::vector<uint8_t>& out);

    // Bytes from the server: data into `toUart`, answers to its
    // negotiation into `out`.
    void received(const uint8_t* bytes, std::size_t count, std::vector<uint8_t>& toUart, std::vector<uint8_t>& out);

    Agreement agreement() const { return agreement_; }
    bool binaryBothWays() const { return binaryOurs_ && binaryTheirs_; }
    // The modem lines from the server's latest NOTIFY-MODEMSTATE (CTS, DSR,
    // RI, DCD as ModemLine bits); none before the first.
    std::optional<uint8_t> modemLines() const { return modemLines_; }
    // What happened since the last call, in order.
    std::vector<Note> takeNotes();

private:
    void data(const uint8_t* bytes, std::size_t count) override;
    void negotiation(uint8_t verb, uint8_t option) override;
    void comPort(uint8_t command, const uint8_t* value, std::size_t size, bool truncated) override;

    void sendSettings(std::vector<uint8_t>& out);
    void note(Note::Kind kind, std::string text);
    // Notes a difference or a refusal once per text.
    void differs(const std::string& text);

    Decoder decoder_;
    Agreement agreement_ = Agreement::kPending;
    bool binaryOurs_ = false, binaryTheirs_ = false;
    bool askedBinaryOurs_ = false, askedBinaryTheirs_ = false, offeredComPort_ = false;
    std::optional<LineSettings> wanted_;  // the UART's latest
    std::optional<LineSettings> sent_;    // what the server was last asked for
    bool flowSent_ = false;
    std::size_t answersOwed_ = 0;  // messages sent and not answered yet
    std::optional<uint8_t> modemLines_;
    std::vector<Note> notes_;
    std::vector<std::string> saidDifferences_;

    // For the decoder's callbacks.
    std::vector<uint8_t>* toUart_ = nullptr;
    std::vector<uint8_t>* out_ = nullptr;
};

// How a com-port answer reads in the trace: "SET-BAUDRATE 9600".
std::string describeAnswer(uint8_t command, const uint8_t* value, std::size_t size);

}  // namespace sim::rfc2217

#endif
