#include "sim/line/rfc2217_codec.h"

namespace sim::rfc2217 {

void Decoder::feed(const uint8_t* bytes, std::size_t count, Sink& sink) {
    std::size_t runStart = 0;  // the data bytes since the last command, handed over in one call
    auto flushRun = [&](std::size_t end) {
        if (end > runStart) sink.data(bytes + runStart, end - runStart);
    };
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        switch (state_) {
            case State::kData:
                if (b == kIac) {
                    flushRun(i);
                    state_ = State::kIac;
                }
                continue;
            case State::kIac:
                if (b == kIac) {
                    sink.data(&b, 1);
                    state_ = State::kData;
                } else if (b >= kWill) {  // WILL, WONT, DO, DONT
                    verb_ = b;
                    state_ = State::kVerb;
                } else if (b == kSb) {
                    state_ = State::kSubOption;
                } else {
                    state_ = State::kData;  // NOP, GA, AYT...: nothing a serial line carries
                }
                break;
            case State::kVerb:
                sink.negotiation(verb_, b);
                state_ = State::kData;
                break;
            case State::kSubOption:
                comPortSub_ = b == kComPort;
                value_.clear();
                truncated_ = false;
                state_ = State::kSubData;
                break;
            case State::kSubData:
                if (b == kIac) state_ = State::kSubIac;
                else if (value_.size() < kMaxValue) value_.push_back(b);
                else truncated_ = true;
                break;
            case State::kSubIac:
                if (b == kIac) {
                    if (value_.size() < kMaxValue) value_.push_back(b);
                    else truncated_ = true;
                    state_ = State::kSubData;
                } else if (b == kSe) {
                    if (comPortSub_ && !value_.empty())
                        sink.comPort(value_[0], value_.data() + 1, value_.size() - 1, truncated_);
                    state_ = State::kData;
                } else {
                    // IAC and anything but SE or IAC inside a subnegotiation
                    // ends it badly; the byte after is taken afresh.
                    state_ = State::kIac;
                    --i;
                }
                break;
        }
        runStart = i + 1;
    }
    if (state_ == State::kData) flushRun(count);
}

void encodeData(uint8_t byte, std::vector<uint8_t>& out) {
    out.push_back(byte);
    if (byte == kIac) out.push_back(kIac);
}

void encodeNegotiation(uint8_t verb, uint8_t option, std::vector<uint8_t>& out) {
    out.insert(out.end(), {kIac, verb, option});
}

void encodeComPort(uint8_t command, const std::vector<uint8_t>& value, std::vector<uint8_t>& out) {
    out.insert(out.end(), {kIac, kSb, kComPort});
    encodeData(command, out);
    for (uint8_t b : value) encodeData(b, out);
    out.insert(out.end(), {kIac, kSe});
}

std::vector<uint8_t> baudValue(uint32_t baud) {
    return {uint8_t(baud >> 24), uint8_t(baud >> 16), uint8_t(baud >> 8), uint8_t(baud)};
}

uint32_t baudOf(const uint8_t* value, std::size_t size) {
    uint32_t baud = 0;
    for (std::size_t i = 0; i < size && i < 4; ++i) baud = (baud << 8) | value[i];
    return baud;
}

uint32_t baudOfDivisor(uint32_t divisor) { return 115200 / (divisor == 0 ? 65536 : divisor); }

uint8_t parityValue(char parity) {
    switch (parity) {
        case 'O': return kParityOdd;
        case 'E': return kParityEven;
        case 'M': return kParityMark;
        case 'S': return kParitySpace;
        default: return kParityNone;
    }
}

char parityOf(uint8_t value) {
    switch (value) {
        case kParityNone: return 'N';
        case kParityOdd: return 'O';
        case kParityEven: return 'E';
        case kParityMark: return 'M';
        case kParitySpace: return 'S';
        default: return '?';
    }
}

uint8_t stopSizeValue(const LineSettings& settings) {
    if (settings.stopBits < 2) return kStopOne;
    return settings.dataBits == 5 ? kStopOneAndHalf : kStopTwo;
}

std::string commandName(uint8_t command) {
    if (command >= kServerOffset) command = uint8_t(command - kServerOffset);
    static const char* const kNames[] = {
        "SIGNATURE",          "SET-BAUDRATE",       "SET-DATASIZE",      "SET-PARITY",
        "SET-STOPSIZE",       "SET-CONTROL",        "NOTIFY-LINESTATE",  "NOTIFY-MODEMSTATE",
        "FLOWCONTROL-SUSPEND", "FLOWCONTROL-RESUME", "SET-LINESTATE-MASK", "SET-MODEMSTATE-MASK",
        "PURGE-DATA",
    };
    if (command < sizeof kNames / sizeof kNames[0]) return kNames[command];
    return "command " + std::to_string(command);
}

}  // namespace sim::rfc2217
