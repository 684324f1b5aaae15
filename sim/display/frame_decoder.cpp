/*
 * Decodes two byte streams one byte at a time: FrameDecoder splits display input into plain text,
 * commands and malformed frames, and ReplyDecoder splits what comes back into replies, ACK, NAK,
 * stray bytes and malformed replies. Both keep their position between feed calls, so input may be
 * cut anywhere, and both fill one reused out_ object and pass it to sink_ as each item completes.
 * Command letters and parameter counts come from kCommandSet. The describe overloads, offScreen
 * and quoteBytes turn finished items into readable text.
 */
#include "sim/display/frame_decoder.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "sim/display/framebuffer.h"

namespace sim::display {

// offScreen tests coordinates against these constants, so they have to agree with the
// framebuffer's real size.
static_assert(kScreenWidth == Framebuffer::kWidth && kScreenHeight == Framebuffer::kHeight);

namespace {

// 32768, one more than int16_t can hold on the positive side, so that -32768 can still be reached;
// storeParam trims positive values to 32767.
constexpr int32_t kMagnitudeLimit = -int32_t(std::numeric_limits<int16_t>::min());

bool isDigit(uint8_t b) { return b >= '0' && b <= '9'; }

// Bytes that may still belong to a broken frame and are passed over with it.
bool isFrameByte(uint8_t b) {
    return (b >= 'A' && b <= 'Z') || b == 'f' || b == '!' || b == '?' || isDigit(b) || b == ',' ||
           b == '-';
}

bool startsAnyCommand(const std::string& letters) {
    return std::any_of(kCommandSet.begin(), kCommandSet.end(), [&](const CommandSyntax& c) {
        return c.letters.substr(0, letters.size()) == letters;
    });
}

const CommandSyntax* commandWithLetters(const std::string& letters) {
    for (const auto& c : kCommandSet)
        if (c.letters == letters) return &c;
    return nullptr;
}

bool isCommandLetter(uint8_t b) { return (b >= 'A' && b <= 'Z') || b == 'f' || b == '!' || b == '?'; }

std::string ordinal(std::size_t n) {
    static constexpr const char* kSuffix[] = {"th", "st", "nd", "rd"};
    return std::to_string(n) + kSuffix[n < 4 ? n : 0];
}

void appendQuoted(std::string& out, std::string_view bytes) {
    out += '"';
    for (unsigned char b : bytes) {
        if (b == '"' || b == '\\') {
            out += '\\';
            out += char(b);
        } else if (b >= 0x20 && b < 0x7F) {
            out += char(b);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        }
    }
    out += '"';
}

}  // namespace

FrameDecoder::FrameDecoder(Sink sink) : sink_(std::move(sink)) {}

void FrameDecoder::feed(uint8_t byte) {
    switch (state_) {
    case State::Text:
        if (byte == kEsc) startFrame();
        else emitText(byte);
        break;
    case State::Letters: onLetter(byte); break;
    case State::Params: onParamByte(byte); break;
    case State::GtText: onGtText(byte); break;
    case State::Skip: onSkip(byte); break;
    }
}

// Resets everything one frame gathers except params_, whose entries are overwritten as numbers
// arrive. raw_ and length_ begin with the ESC already counted.
void FrameDecoder::startFrame() {
    state_ = State::Letters;
    letters_.clear();
    raw_.assign(1, char(kEsc));
    length_ = 1;
    syntax_ = nullptr;
    reason_.clear();
    paramIndex_ = 0;
    magnitude_ = 0;
    digits_ = 0;
    negative_ = false;
    text_.clear();
}

void FrameDecoder::onLetter(uint8_t byte) {
    const std::string candidate = letters_ + char(byte);
    // reason_ is still empty here, which makes emitMalformed build the "unknown command" text from
    // raw_.
    if (!startsAnyCommand(candidate)) return abandon(byte);
    keepRaw(byte);
    letters_ = candidate;
    // A full match is taken at once, without looking at the next byte, so no command's letters may
    // be the beginning of another's, or the longer one could never be reached.
    syntax_ = commandWithLetters(letters_);
    if (!syntax_) return;  // a prefix: more letters to come
    if (syntax_->textUntilEot) state_ = State::GtText;
    else if (syntax_->paramCount > 0) state_ = State::Params;
    else emitCommand();
}

void FrameDecoder::onParamByte(uint8_t byte) {
    const bool last = paramIndex_ + 1 == syntax_->paramCount;
    if (isDigit(byte)) {
        // Limiting after every digit keeps the product far inside int32_t however many digits
        // come: at most 32768 * 10 + 9. For 40000 it goes 4, 40, 400, 4000, 32768.
        magnitude_ = std::min(magnitude_ * 10 + (byte - '0'), kMagnitudeLimit);
        ++digits_;
        keepRaw(byte);
    } else if (byte == '-' && digits_ == 0 && !negative_) {
        negative_ = true;
        keepRaw(byte);
    } else if (byte == kParamSeparator && digits_ > 0 && !last) {
        keepRaw(byte);
        storeParam();
    } else if (byte == kParamEnd && digits_ > 0 && last) {
        ++length_;
        storeParam();
        emitCommand();
    } else {
        reason_ = paramProblem(byte);
        abandon(byte);
    }
}

// Why a byte does not fit the parameters of the command begun.
std::string FrameDecoder::paramProblem(uint8_t byte) const {
    const std::string name(syntax_->letters);
    const std::size_t number = paramIndex_ + 1;
    if (byte == kParamEnd || byte == kParamSeparator) {
        // An end byte with no number at all falls through to the count message ("got 0"); after
        // one number and a separator, it is the 2nd number that is reported empty.
        if (digits_ == 0 && (paramIndex_ > 0 || byte == kParamSeparator))
            return name + ": the " + ordinal(number) + " number is empty";
        if (byte == kParamSeparator)
            return name + " needs " + std::to_string(syntax_->paramCount) + " numbers, got more";
        // A number with digits but not yet stored counts too: 5 and 6 before the end byte give
        // paramIndex_ 1 plus 1, so "got 2".
        return name + " needs " + std::to_string(syntax_->paramCount) + " numbers, got " +
               std::to_string(paramIndex_ + (digits_ > 0 ? 1 : 0));
    }
    if (byte == '-') return name + ": '-' inside the " + ordinal(number) + " number";
    if (byte == kEsc) return name + " cut short by ESC";
    std::string problem = name + (isFrameByte(byte) ? ": " : " cut short by ");
    appendQuoted(problem, std::string(1, char(byte)));
    return isFrameByte(byte) ? problem + " in the " + ordinal(number) + " number" : problem;
}

void FrameDecoder::onGtText(uint8_t byte) {
    if (byte == kEot) {
        ++length_;
        return emitCommand();
    }
    if (byte == kEsc) {
        reason_ = "GT text cut short by ESC (no EOT)";
        // Must come before startFrame, which clears the raw_ and reason_ reported here.
        emitMalformed();
        return startFrame();
    }
    keepRaw(byte);
    // Bytes beyond kMaxTextBytes are dropped from the text, but length_ still counts them.
    if (text_.size() < kMaxTextBytes) text_ += char(byte);
}

void FrameDecoder::onSkip(uint8_t byte) {
    if (byte == kParamEnd) {
        keepRaw(byte);
        emitMalformed();
    } else if (isFrameByte(byte)) {
        keepRaw(byte);
    } else {
        emitMalformed();
        // emitMalformed has put the state back to Text, so this call treats the byte as fresh
        // input: an ESC opens a new frame, anything else is text.
        feed(byte);
    }
}

// Ends a frame that went wrong at this byte. The report is sent at once if the byte closes the
// frame or cannot belong to it; otherwise onSkip collects the rest first, so one broken frame
// gives one report.
void FrameDecoder::abandon(uint8_t byte) {
    if (byte == kParamEnd) {
        keepRaw(byte);
        emitMalformed();
    } else if (isFrameByte(byte)) {
        keepRaw(byte);
        state_ = State::Skip;
    } else {
        emitMalformed();
        feed(byte);
    }
}

void FrameDecoder::storeParam() {
    // With magnitude_ at 32768, a negative number gives -32768 and a positive one 32767, so the
    // cast to int16_t cannot wrap.
    const int32_t value = negative_ ? -magnitude_ : std::min(magnitude_, kMagnitudeLimit - 1);
    params_[paramIndex_++] = int16_t(value);
    magnitude_ = 0;
    digits_ = 0;
    negative_ = false;
}

void FrameDecoder::keepRaw(uint8_t byte) {
    ++length_;
    if (raw_.size() < kMaxMalformedBytes) raw_ += char(byte);
}

void FrameDecoder::emitText(uint8_t byte) {
    out_.kind = Decoded::Kind::Text;
    out_.reason.clear();
    out_.byte = byte;
    out_.command = nullptr;
    out_.text.clear();
    out_.length = 1;
    sink_(out_);
}

void FrameDecoder::emitCommand() {
    state_ = State::Text;
    out_.kind = Decoded::Kind::Command;
    out_.reason.clear();
    out_.byte = 0;
    out_.command = syntax_;
    // Only the first paramCount entries belong to this command; later ones may be left from
    // earlier frames.
    out_.params = params_;
    out_.text = text_;
    out_.length = length_;
    sink_(out_);
}

void FrameDecoder::emitMalformed() {
    state_ = State::Text;
    out_.kind = Decoded::Kind::Malformed;
    out_.byte = 0;
    out_.command = nullptr;
    out_.text = raw_;
    out_.reason = reason_;
    if (out_.reason.empty()) {
        // Letters that no command has: named with all the letters that came.
        std::string letters;
        // Starts after the ESC and stops at the first byte that is not a command letter: a raw_ of
        // ESC Q Q 7 gives QQ.
        for (std::size_t i = 1; i < raw_.size() && isCommandLetter(uint8_t(raw_[i])); ++i) letters += raw_[i];
        out_.reason = letters.empty() ? "no command after ESC" : "unknown command " + letters;
    }
    out_.length = length_;
    sink_(out_);
}

std::string describe(const Decoded& item) {
    std::string line;
    switch (item.kind) {
    case Decoded::Kind::Text:
        line = "text ";
        appendQuoted(line, std::string(1, char(item.byte)));
        break;
    case Decoded::Kind::Command:
        line = std::string(item.command->letters);
        for (std::size_t i = 0; i < item.command->paramCount; ++i) {
            line += i == 0 ? ' ' : ',';
            line += std::to_string(item.params[i]);
        }
        if (item.command->textUntilEot) {
            line += ' ';
            appendQuoted(line, item.text);
        }
        break;
    case Decoded::Kind::Malformed:
        line = "malformed ";
        appendQuoted(line, item.text);
        if (!item.reason.empty()) line += ": " + item.reason;
        break;
    }
    return line;
}

// Returns an empty string for items that are not one of these four commands or whose first two
// parameters are on the screen; further parameters are not checked.
std::string offScreen(const Decoded& item) {
    if (item.kind != Decoded::Kind::Command) return {};
    switch (item.command->id) {
    case CommandId::GP:
    case CommandId::GL:
    case CommandId::GR:
    case CommandId::GfR: break;
    default: return {};
    }
    std::string note;
    const auto check = [&](char axis, int value, int size) {
        if (value >= 0 && value < size) return;
        note += (note.empty() ? "" : ", ") + std::string(1, axis) + " " + std::to_string(value) + " is off the screen (0-" +
                std::to_string(size - 1) + ")";
    };
    check('x', item.params[0], kScreenWidth);
    check('y', item.params[1], kScreenHeight);
    return note;
}

std::string quoteBytes(std::string_view bytes) {
    std::string out;
    appendQuoted(out, bytes);
    return out;
}

namespace {

// A reply repeats the letters of the query it answers; queries are the
// commands with a '?' among their letters.
const CommandSyntax* queryStarting(std::string_view body) {
    for (const auto& c : kCommandSet)
        if (c.letters.find('?') != std::string_view::npos && body.substr(0, c.letters.size()) == c.letters)
            return &c;
    return nullptr;
}

}  // namespace

ReplyDecoder::ReplyDecoder(Sink sink) : sink_(std::move(sink)) {}

void ReplyDecoder::feed(uint8_t byte) {
    if (!inReply_) {
        if (byte == kEsc) {
            inReply_ = true;
            body_.clear();
        } else if (byte == kAck) {
            emit(DecodedReply::Kind::Ack);
        } else if (byte == kNak) {
            emit(DecodedReply::Kind::Nak);
        } else {
            emit(DecodedReply::Kind::Stray, byte);
        }
        return;
    }
    if (byte == kParamEnd) return emitReply();
    if (byte == kEsc) {
        emit(DecodedReply::Kind::Malformed, 0, "reply cut short by ESC");
        // emit reads body_ and clears inReply_, so the new reply that this ESC opens is set up
        // only afterwards.
        inReply_ = true;
        body_.clear();
        return;
    }
    body_ += char(byte);
    // The 1 is the ESC, which body_ leaves out. emit also leaves the reply, so later bytes are
    // taken as outside one.
    if (1 + body_.size() >= kMaxReplyBytes)
        emit(DecodedReply::Kind::Malformed, 0, "reply longer than " + std::to_string(kMaxReplyBytes) + " bytes without ';'");
}

void ReplyDecoder::emit(DecodedReply::Kind kind, uint8_t byte, std::string reason) {
    // Saved before the reset because it decides whether text and length describe the collected
    // reply or a single byte.
    const bool wasReply = inReply_;
    inReply_ = false;
    out_.kind = kind;
    out_.byte = byte;
    out_.reason = std::move(reason);
    out_.query = nullptr;
    if (wasReply) {
        out_.text.assign(1, char(kEsc));
        out_.text += body_;
        out_.length = out_.text.size();
    } else {
        out_.text.clear();
        out_.length = 1;
    }
    sink_(out_);
}

void ReplyDecoder::emitReply() {
    inReply_ = false;
    out_.kind = DecodedReply::Kind::Reply;
    out_.reason.clear();
    out_.byte = 0;
    out_.query = queryStarting(body_);
    out_.text = out_.query ? body_.substr(out_.query->letters.size()) : body_;
    // ESC, body and end byte: for a query with letters X?, the body X?12 gives text 12 and length
    // 1 + 4 + 1 = 6.
    out_.length = 1 + body_.size() + 1;
    sink_(out_);
}

std::string describe(const DecodedReply& item) {
    switch (item.kind) {
    case DecodedReply::Kind::Reply:
        return "reply " + (item.query ? std::string(item.query->letters) + ' ' : std::string()) + quoteBytes(item.text);
    case DecodedReply::Kind::Ack: return "ACK";
    case DecodedReply::Kind::Nak: return "NAK";
    case DecodedReply::Kind::Stray: return "unknown " + quoteBytes(std::string(1, char(item.byte)));
    case DecodedReply::Kind::Malformed:
        return "malformed " + quoteBytes(item.text) + (item.reason.empty() ? "" : ": " + item.reason);
    }
    return {};
}

}  // namespace sim::display
