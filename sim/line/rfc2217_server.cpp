/*
 * Answers a client's Telnet and com-port messages for a serial line and keeps that line's
 * settings. received() feeds the decoder, which calls back data(), negotiation() and comPort() in
 * stream order; these write to the caller's vectors through data_ and out_, which are set only
 * during that call. start() raises flags by which negotiation() tells a reply to an offer from a
 * client's own request.
 */
#include "sim/line/rfc2217_server.h"

#include <algorithm>
#include <utility>

namespace sim::rfc2217 {

namespace {

constexpr uint32_t kSlowestBaud = 50;
constexpr uint32_t kFastestBaud = 115200;
const char kSignatureText[] = "kelvo-display";

}  // namespace

void ServerSession::start(std::vector<uint8_t>& out) {
    encodeNegotiation(kWill, kBinary, out);
    encodeNegotiation(kDo, kBinary, out);
    encodeNegotiation(kDo, kComPort, out);
    // Each flag marks an offer still unanswered: the client's reply to it gets no further reply,
    // which it might answer in turn.
    offeredBinary_ = askedBinary_ = askedComPort_ = true;
}

void ServerSession::received(const uint8_t* bytes, std::size_t count, std::vector<uint8_t>& data,
                             std::vector<uint8_t>& out) {
    data_ = &data;
    out_ = &out;
    decoder_.feed(bytes, count, *this);
    data_ = out_ = nullptr;
}

void ServerSession::data(const uint8_t* bytes, std::size_t count) { data_->insert(data_->end(), bytes, bytes + count); }

void ServerSession::negotiation(uint8_t verb, uint8_t option) {
    std::vector<uint8_t>& out = *out_;
    const bool enable = verb == kWill || verb == kDo;
    if (option == kComPort && (verb == kWill || verb == kWont)) {
        if (enable && !agreed_) {
            if (!askedComPort_) encodeNegotiation(kDo, kComPort, out);
            agreed_ = true;
            answer(kNotifyModemState, {kModemState});  // the panel is there
        } else if (!enable && agreed_) {
            encodeNegotiation(kDont, kComPort, out);
            agreed_ = false;
        }
        askedComPort_ = false;
        return;
    }
    if (option == kBinary) {
        // DO and DONT concern what this side sends, WILL and WONT what the client sends, so each
        // direction has its own flag. After start(), the first DO BINARY only clears
        // offeredBinary_; with the flag clear, a DO is answered WILL.
        bool& asked = verb == kDo || verb == kDont ? offeredBinary_ : askedBinary_;
        if (enable && !asked) encodeNegotiation(verb == kDo ? kWill : kDo, kBinary, out);
        asked = false;
        return;
    }
    // Refuses a DO with WONT and a WILL with DONT; a WONT or DONT needs no reply, as the option is
    // already off.
    if (enable) encodeNegotiation(verb == kDo ? kWont : kDont, option, out);
}

void ServerSession::answer(uint8_t command, const std::vector<uint8_t>& value) {
    encodeComPort(uint8_t(command + kServerOffset), value, *out_);
}

void ServerSession::comPort(uint8_t command, const uint8_t* value, std::size_t size, bool) {
    if (command >= kServerOffset) return;  // a server's message: not for a server
    const LineSettings before = settings_;
    // An empty value counts as 0, which for data size and stop size changes nothing and reads the
    // setting back.
    const uint8_t v = size > 0 ? value[0] : 0;
    switch (command) {
        case kSignature:
            answer(kSignature, std::vector<uint8_t>(kSignatureText, kSignatureText + sizeof kSignatureText - 1));
            break;
        case kSetBaudRate: {
            const uint32_t asked = baudOf(value, size);
            if (asked != 0) {
                const uint32_t baud = std::clamp(asked, kSlowestBaud, kFastestBaud);
                // Rounds to the nearest divisor: 9600 gives (115200 + 4800) / 9600 = 12, and
                // 100000 gives 1. The answer is worked out from the divisor, so the client learns
                // the rate in force, not the one it asked for.
                settings_.divisor = std::max<uint32_t>(1, (kFastestBaud + baud / 2) / baud);
            }
            answer(kSetBaudRate, baudValue(baudOfDivisor(settings_.divisor)));
            break;
        }
        case kSetDataSize:
            if (v >= 5 && v <= 8) settings_.dataBits = v;
            answer(kSetDataSize, {settings_.dataBits});
            break;
        case kSetParity:
            if (parityOf(v) != '?') settings_.parity = parityOf(v);
            answer(kSetParity, {parityValue(settings_.parity)});
            break;
        case kSetStopSize:
            if (v == kStopOne) settings_.stopBits = 1;
            if (v == kStopTwo || v == kStopOneAndHalf) settings_.stopBits = 2;
            answer(kSetStopSize, {stopSizeValue(settings_)});
            break;
        case kSetControl: answer(kSetControl, {control(v)}); break;
        case kSetLineStateMask:
        case kSetModemStateMask:
        case kPurgeData:
            answer(command, {v});
            break;
        default: break;  // flow control suspend/resume: the display never holds the line
    }
    // Comparing the whole settings keeps a query or a repeated value from counting as a change.
    if (settings_ != before) changed_ = true;
}

// The display has no flow control: a client asking for some is told none.
uint8_t ServerSession::control(uint8_t value) {
    switch (value) {
        case kBreakOn: settings_.breakOn = true; break;
        case kBreakOff: settings_.breakOn = false; break;
        case kDtrOn: settings_.dtr = true; break;
        case kDtrOff: settings_.dtr = false; break;
        case kRtsOn: settings_.rts = true; break;
        case kRtsOff: settings_.rts = false; break;
        // 4, 7 and 10 set nothing: they are answered with the on or off value that now holds for
        // break, DTR or RTS.
        case 4: return settings_.breakOn ? kBreakOn : kBreakOff;
        case 7: return settings_.dtr ? kDtrOn : kDtrOff;
        case 10: return settings_.rts ? kRtsOn : kRtsOff;
        default:
            return value >= 13 ? 14 : kNoFlowControl;  // inbound or outbound: none
    }
    return value;
}

}  // namespace sim::rfc2217
