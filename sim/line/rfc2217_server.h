// The server's side of one RFC 2217 connection, without any I/O: what a
// serial port shared over the network says and does, for an emulated panel
// that serves its own line (kelvo-display --rfc2217).  It offers BINARY
// both ways and asks for COM-PORT-OPTION; a client's SET-* messages become
// the line's settings, each answered with what the line now runs at (a
// request, value 0, with the current value); the modem lines are those of a
// panel that is there.
#ifndef ZADEVAZAD_SIM_LINE_RFC2217_SERVER_H
#define ZADEVAZAD_SIM_LINE_RFC2217_SERVER_H

#include <cstdint>
#include <utility>
#include <vector>

#include "sim/line/rfc2217_codec.h"
#include "sim/wire/line_end.h"

namespace sim::rfc2217 {

class ServerSession : private Sink {
public:
    // The line's settings before a client sets any.
    explicit ServerSession(const LineSettings& initial) : settings_(initial) {}

    void start(std::vector<uint8_t>& out);
    // Bytes from the client: data into `data`, answers into `out`.
    void received(const uint8_t* bytes, std::size_t count, std::vector<uint8_t>& data, std::vector<uint8_t>& out);
    // A byte for the client.
    static void send(uint8_t byte, std::vector<uint8_t>& out) { encodeData(byte, out); }

    bool comPortAgreed() const { return agreed_; }
    const LineSettings& settings() const { return settings_; }
    // The settings changed since the last call.
    bool takeChange() { return std::exchange(changed_, false); }

    // What the panel's modem lines say: CTS, DSR and DCD on.
    static constexpr uint8_t kModemState = kModemCts | kModemDsr | kModemDcd;

private:
    void data(const uint8_t* bytes, std::size_t count) override;
    void negotiation(uint8_t verb, uint8_t option) override;
    void comPort(uint8_t command, const uint8_t* value, std::size_t size, bool truncated) override;
    void answer(uint8_t command, const std::vector<uint8_t>& value);
    uint8_t control(uint8_t value);

    LineSettings settings_;
    bool changed_ = false;
    bool agreed_ = false;
    bool askedComPort_ = false, offeredBinary_ = false, askedBinary_ = false;
    Decoder decoder_;
    std::vector<uint8_t>* data_ = nullptr;
    std::vector<uint8_t>* out_ = nullptr;
};

}  // namespace sim::rfc2217

#endif
