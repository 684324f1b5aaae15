#include "sim/line/rfc2217_client.h"

#include <algorithm>

#include <utility>

namespace sim::rfc2217 {

namespace {

// Differences are said once each; a server that keeps changing its mind
// is not followed past this many.
constexpr std::size_t kMaxDifferencesSaid = 32;
constexpr std::size_t kMaxNotes = 256;

std::string onOff(bool on) { return on ? "on" : "off"; }

std::string modemText(uint8_t lines) {
    std::string text;
    const std::pair<uint8_t, const char*> kLines[] = {
        {kModemCts, "CTS"}, {kModemDsr, "DSR"}, {kModemRi, "RI"}, {kModemDcd, "DCD"}};
    for (const auto& [bit, name] : kLines) text += std::string(text.empty() ? "" : " ") + name + ((lines & bit) ? " on" : " off");
    return text;
}

std::string stopText(uint8_t value) {
    switch (value) {
        case kStopOne: return "1";
        case kStopTwo: return "2";
        case kStopOneAndHalf: return "1.5";
        default: return "value " + std::to_string(value);
    }
}

std::string controlText(uint8_t value) {
    switch (value) {
        case kNoFlowControl: return "no flow control";
        case kBreakOn: return "break on";
        case kBreakOff: return "break off";
        case kDtrOn: return "DTR on";
        case kDtrOff: return "DTR off";
        case kRtsOn: return "RTS on";
        case kRtsOff: return "RTS off";
        default: return "value " + std::to_string(value);
    }
}

// SET-CONTROL's values come in groups of a request and its states; an
// answer tells about the group of the value asked for.
int controlGroup(uint8_t value) {
    if (value <= 3) return 0;    // outbound flow control
    if (value <= 6) return 1;    // break
    if (value <= 9) return 2;    // DTR
    if (value <= 12) return 3;   // RTS
    return 4;
}

}  // namespace

std::string describeAnswer(uint8_t command, const uint8_t* value, std::size_t size) {
    const std::string name = commandName(command);
    if (size == 0) return name;
    switch (command >= kServerOffset ? command - kServerOffset : command) {
        case kSetBaudRate: return name + " " + std::to_string(baudOf(value, size));
        case kSetDataSize: return name + " " + std::to_string(value[0]);
        case kSetParity: {
            const char p = parityOf(value[0]);
            return name + " " + (p == '?' ? "value " + std::to_string(value[0]) : std::string(1, p));
        }
        case kSetStopSize: return name + " " + stopText(value[0]);
        case kSetControl: return name + " " + controlText(value[0]);
        case kNotifyModemState: return name + " " + modemText(value[0]);
        default: return name + " value " + std::to_string(value[0]);
    }
}

void ClientSession::start(std::vector<uint8_t>& out) {
    encodeNegotiation(kWill, kBinary, out);
    encodeNegotiation(kDo, kBinary, out);
    encodeNegotiation(kWill, kComPort, out);
    askedBinaryOurs_ = askedBinaryTheirs_ = offeredComPort_ = true;
}

void ClientSession::settings(const LineSettings& settings, std::vector<uint8_t>& out) {
    wanted_ = settings;
    if (agreement_ == Agreement::kAgreed) sendSettings(out);
}

void ClientSession::data(uint8_t byte, std::vector<uint8_t>& out) {
    if (agreement_ == Agreement::kAgreed) encodeData(byte, out);
}

void ClientSession::received(const uint8_t* bytes, std::size_t count, std::vector<uint8_t>& toUart,
                             std::vector<uint8_t>& out) {
    toUart_ = &toUart;
    out_ = &out;
    decoder_.feed(bytes, count, *this);
    toUart_ = out_ = nullptr;
}

std::vector<ClientSession::Note> ClientSession::takeNotes() { return std::exchange(notes_, {}); }

void ClientSession::data(const uint8_t* bytes, std::size_t count) {
    // Before the port is agreed the line is not up: nothing reaches the UART.
    if (agreement_ == Agreement::kAgreed) toUart_->insert(toUart_->end(), bytes, bytes + count);
}

void ClientSession::negotiation(uint8_t verb, uint8_t option) {
    std::vector<uint8_t>& out = *out_;
    const bool enable = verb == kWill || verb == kDo;
    const bool ours = verb == kDo || verb == kDont;  // about what this side does
    if (option == kBinary) {
        bool& state = ours ? binaryOurs_ : binaryTheirs_;
        bool& asked = ours ? askedBinaryOurs_ : askedBinaryTheirs_;
        // Only a change that this side did not ask for is answered, which
        // keeps the two sides from answering each other for ever.
        if (enable) {
            if (!state && !asked) encodeNegotiation(ours ? kWill : kDo, kBinary, out);
            state = true;
        } else {
            // Said once each: a server that toggles the option for ever is not followed.
            if (asked) differs("the server refuses binary mode");
            else if (state) differs("the server turned binary mode off");
            if (state && !asked) encodeNegotiation(ours ? kWont : kDont, kBinary, out);
            state = false;
        }
        asked = false;
        return;
    }
    if (option == kComPort && ours) {
        if (enable) {
            if (!offeredComPort_) encodeNegotiation(kWill, kComPort, out);
            offeredComPort_ = false;
            if (agreement_ != Agreement::kAgreed) {
                agreement_ = Agreement::kAgreed;
                if (wanted_) sendSettings(out);
            }
        } else {
            if (agreement_ == Agreement::kAgreed) encodeNegotiation(kWont, kComPort, out);
            offeredComPort_ = false;
            agreement_ = Agreement::kRefused;
        }
        return;
    }
    // Nothing else is wanted: refuse what is offered or asked, once each
    // time (a refusal is never answered, which ends any loop).
    if (enable) encodeNegotiation(ours ? kWont : kDont, option, out);
}

void ClientSession::comPort(uint8_t command, const uint8_t* value, std::size_t size, bool truncated) {
    if (command < kServerOffset) return;  // a client's message: not for a client
    const uint8_t asked = uint8_t(command - kServerOffset);
    if (asked == kNotifyModemState) {
        if (size >= 1) modemLines_ = uint8_t(value[0] & 0xF0);
        return;
    }
    if (asked == kNotifyLineState || asked == kSignature || asked > kPurgeData) return;
    // Each message sent earns at most one answer: a server that answers
    // without end would otherwise fill the trace as fast as it sends.
    if (answersOwed_ == 0) {
        differs("the server answers more than it was asked; its further answers are passed over");
        return;
    }
    --answersOwed_;
    const std::string answer = describeAnswer(command, value, size) + (truncated ? " (cut short)" : "");
    note(Note::kAnswered, answer);
    if (size == 0 || !sent_) return;
    const LineSettings& s = *sent_;
    switch (asked) {
        case kSetBaudRate: {
            const uint32_t want = baudOfDivisor(s.divisor), got = baudOf(value, size);
            if (got != want)
                differs("the server runs the line at " + std::to_string(got) + " baud, not " + std::to_string(want));
            break;
        }
        case kSetDataSize:
            if (value[0] != s.dataBits)
                differs("the server uses " + std::to_string(value[0]) + " data bits, not " + std::to_string(s.dataBits));
            break;
        case kSetParity:
            if (value[0] != parityValue(s.parity)) differs("the server answers " + answer + ", not parity " + s.parity);
            break;
        case kSetStopSize:
            if (value[0] != stopSizeValue(s)) differs("the server answers " + answer + ", not stop bits " + stopText(stopSizeValue(s)));
            break;
        case kSetControl: {
            if (value[0] % 3 == 1 && value[0] >= 4 && value[0] <= 13) return;  // a state asked for, not set
            if (value[0] == 0) return;
            uint8_t want = 0;
            switch (controlGroup(value[0])) {
                case 0: want = kNoFlowControl; break;
                // Not compared: ser2net answers every break command with
                // "on", whatever the line does.
                case 1: return;
                case 2: want = s.dtr ? kDtrOn : kDtrOff; break;
                case 3: want = s.rts ? kRtsOn : kRtsOff; break;
                default: return;
            }
            if (value[0] != want) differs("the server answers " + controlText(value[0]) + " to " + controlText(want));
            break;
        }
        default: break;
    }
}

void ClientSession::sendSettings(std::vector<uint8_t>& out) {
    const LineSettings& w = *wanted_;
    const bool all = !sent_;
    const LineSettings& was = all ? w : *sent_;
    std::string text;
    auto part = [&](const std::string& what) { text += (text.empty() ? "" : ", ") + what; };
    auto ask = [&](uint8_t command, const std::vector<uint8_t>& value) {
        encodeComPort(command, value, out);
        ++answersOwed_;
    };
    if (all || baudOfDivisor(w.divisor) != baudOfDivisor(was.divisor)) {
        ask(kSetBaudRate, baudValue(baudOfDivisor(w.divisor)));
        part(std::to_string(baudOfDivisor(w.divisor)) + " baud");
    }
    if (all || w.dataBits != was.dataBits) {
        ask(kSetDataSize, {w.dataBits});
        part(std::to_string(w.dataBits) + " data bits");
    }
    if (all || w.parity != was.parity) {
        ask(kSetParity, {parityValue(w.parity)});
        part(std::string("parity ") + w.parity);
    }
    if (all || stopSizeValue(w) != stopSizeValue(was)) {
        ask(kSetStopSize, {stopSizeValue(w)});
        part("stop bits " + stopText(stopSizeValue(w)));
    }
    if (!flowSent_) {
        // The UART has no flow control of its own: the remote port must not add any.
        ask(kSetControl, {kNoFlowControl});
        flowSent_ = true;
    }
    if (all || w.breakOn != was.breakOn) {
        ask(kSetControl, {w.breakOn ? kBreakOn : kBreakOff});
        part("break " + onOff(w.breakOn));
    }
    if (all || w.dtr != was.dtr) {
        ask(kSetControl, {w.dtr ? kDtrOn : kDtrOff});
        part("DTR " + onOff(w.dtr));
    }
    if (all || w.rts != was.rts) {
        ask(kSetControl, {w.rts ? kRtsOn : kRtsOff});
        part("RTS " + onOff(w.rts));
    }
    sent_ = w;
    if (!text.empty()) note(Note::kSent, text);
}

void ClientSession::note(Note::Kind kind, std::string text) {
    if (notes_.size() < kMaxNotes) notes_.push_back({kind, std::move(text)});
}

void ClientSession::differs(const std::string& text) {
    if (std::find(saidDifferences_.begin(), saidDifferences_.end(), text) != saidDifferences_.end()) return;
    if (saidDifferences_.size() >= kMaxDifferencesSaid) return;
    saidDifferences_.push_back(text);
    note(Note::kDiffers, text);
}

}  // namespace sim::rfc2217
