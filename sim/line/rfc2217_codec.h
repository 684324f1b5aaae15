// The bytes of a Telnet connection that carries a serial port (RFC 854/855
// framing with the COM-PORT-OPTION of RFC 2217), both ways, without any
// I/O: a decoder that splits what arrives into data, option negotiation and
// com-port messages, however the reads cut it, and encoders for what goes
// out, with every 0xFF doubled, in data and inside option values alike.
#ifndef ZADEVAZAD_SIM_LINE_RFC2217_CODEC_H
#define ZADEVAZAD_SIM_LINE_RFC2217_CODEC_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/wire/line_end.h"

namespace sim::rfc2217 {

// Telnet commands.
constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
// The two options a serial port needs.
constexpr uint8_t kBinary = 0, kComPort = 44;

// Com-port messages as the client sends them; the server's answers are the
// same numbers plus kServerOffset.
enum Command : uint8_t {
    kSignature = 0,
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kNotifyLineState = 6,
    kNotifyModemState = 7,
    kFlowControlSuspend = 8,
    kFlowControlResume = 9,
    kSetLineStateMask = 10,
    kSetModemStateMask = 11,
    kPurgeData = 12,
};
constexpr uint8_t kServerOffset = 100;

// SET-PARITY values.
enum Parity : uint8_t { kParityNone = 1, kParityOdd = 2, kParityEven = 3, kParityMark = 4, kParitySpace = 5 };
// SET-STOPSIZE values.
enum StopSize : uint8_t { kStopOne = 1, kStopTwo = 2, kStopOneAndHalf = 3 };
// SET-CONTROL values that a UART's outputs need.
enum Control : uint8_t {
    kNoFlowControl = 1,
    kBreakOn = 5,
    kBreakOff = 6,
    kDtrOn = 8,
    kDtrOff = 9,
    kRtsOn = 11,
    kRtsOff = 12,
};

// What the decoder found, in the order it came.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void data(const uint8_t* bytes, std::size_t count) = 0;
    // WILL, WONT, DO or DONT for `option`.
    virtual void negotiation(uint8_t verb, uint8_t option) = 0;
    // A com-port subnegotiation: its command byte and value, undoubled.
    // `truncated`: the value was longer than kMaxValue and lost its tail.
    virtual void comPort(uint8_t command, const uint8_t* value, std::size_t size, bool truncated) = 0;
};

class Decoder {
public:
    // Longer than any value a serial port's messages have (a signature is
    // text); what goes beyond is dropped, never kept.
    static constexpr std::size_t kMaxValue = 64;

    // Any split of the stream gives the same calls; data bytes of one read
    // come in as few calls as the commands between them allow.
    void feed(const uint8_t* bytes, std::size_t count, Sink& sink);

private:
    enum class State : uint8_t { kData, kIac, kVerb, kSubOption, kSubData, kSubIac };
    State state_ = State::kData;
    uint8_t verb_ = 0;
    bool comPortSub_ = false;  // the subnegotiation under way is the com-port option's
    bool truncated_ = false;
    std::vector<uint8_t> value_;
};

// Appends `byte` as data (0xFF doubled).
void encodeData(uint8_t byte, std::vector<uint8_t>& out);
// Appends IAC verb option.
void encodeNegotiation(uint8_t verb, uint8_t option, std::vector<uint8_t>& out);
// Appends IAC SB COM-PORT command value IAC SE, 0xFF in the value doubled.
void encodeComPort(uint8_t command, const std::vector<uint8_t>& value, std::vector<uint8_t>& out);
// A baud rate as the four bytes of SET-BAUDRATE (network order).
std::vector<uint8_t> baudValue(uint32_t baud);
uint32_t baudOf(const uint8_t* value, std::size_t size);

// The UART's settings as com-port values, and back.
uint32_t baudOfDivisor(uint32_t divisor);
uint8_t parityValue(char parity);
char parityOf(uint8_t value);  // '?' for a value out of range
uint8_t stopSizeValue(const LineSettings& settings);

// "SET-BAUDRATE", "NOTIFY-MODEMSTATE"...; a server's answer by the
// client's name with its offset taken off.
std::string commandName(uint8_t command);

}  // namespace sim::rfc2217

#endif
