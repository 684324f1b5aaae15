// Splits the byte stream from the PC into display text, commands and broken
// frames, and the stream from the display into query replies, ACK, NAK and
// stray bytes.  Explicit state machines driven by kCommandSet; they only
// decode, so that the display and a protocol log can share them.
//
// A frame that cannot be completed (unknown letters, a missing, surplus or
// non-decimal parameter) is reported as malformed.  Its remaining bytes are
// passed over as long as they look like frame bytes (command letters, digits,
// ',' and '-'), up to and including a ';'; any other byte ends it and is taken
// as what it is, so an ESC starts the next frame at once.  Parameters beyond
// the signed 16-bit range are clipped to it.  Text of GT beyond
// kMaxTextBytes is dropped; an ESC inside that text abandons the GT.
#ifndef ZADEVAZAD_SIM_DISPLAY_FRAME_DECODER_H
#define ZADEVAZAD_SIM_DISPLAY_FRAME_DECODER_H

#include "sim/display/command_set.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sim::display {

struct Decoded {
    enum class Kind : uint8_t { Text, Command, Malformed };
    Kind kind = Kind::Text;
    uint8_t byte = 0;                          // Text: the byte
    const CommandSyntax* command = nullptr;    // Command
    std::array<int16_t, kMaxParams> params{};  // Command: command->paramCount of them
    std::string text;                          // Command: GT's text; Malformed: the bytes passed over
    std::string reason;                        // Malformed: why ("GP needs 2 numbers, got 0")
    std::size_t length = 0;                    // bytes on the line that made this item
};

class FrameDecoder {
public:
    static constexpr std::size_t kMaxTextBytes = 255;
    static constexpr std::size_t kMaxMalformedBytes = 32;

    using Sink = std::function<void(const Decoded&)>;
    explicit FrameDecoder(Sink sink);

    void feed(uint8_t byte);

    // Forgets a frame begun, without a word to the sink: the line was cut.
    void reset() { state_ = State::Text; }

    // True while a frame has begun and not ended.
    bool inFrame() const { return state_ != State::Text; }

private:
    enum class State : uint8_t { Text, Letters, Params, GtText, Skip };

    void startFrame();
    void onLetter(uint8_t byte);
    void onParamByte(uint8_t byte);
    void onGtText(uint8_t byte);
    void onSkip(uint8_t byte);
    void abandon(uint8_t byte);
    std::string paramProblem(uint8_t byte) const;
    void storeParam();
    void keepRaw(uint8_t byte);
    void emitText(uint8_t byte);
    void emitCommand();
    void emitMalformed();

    Sink sink_;
    State state_ = State::Text;
    std::string letters_;
    const CommandSyntax* syntax_ = nullptr;
    std::array<int16_t, kMaxParams> params_{};
    std::size_t paramIndex_ = 0;
    int32_t magnitude_ = 0;
    int digits_ = 0;
    bool negative_ = false;
    std::string text_;
    std::string raw_;
    std::string reason_;  // empty: an unknown command, named when it ends
    std::size_t length_ = 0;
    Decoded out_;
};

// One line for a log: "GP 8,45", "GT \"Zoka\"", "text \"A\"",
// "malformed \"\x1bXY;\": unknown command XY".
std::string describe(const Decoded& item);

// For a command that draws to a point (GP, GL, GR, GfR): what of it lies off
// the 240 x 64 screen ("x 300 is off the screen (0-239)"); empty when
// nothing does or the command has no point.
std::string offScreen(const Decoded& item);

// The bytes in double quotes, printable ASCII as it is, '"' and '\\'
// escaped, anything else as \xNN.
std::string quoteBytes(std::string_view bytes);

// What the display sends back.  A reply runs from ESC to the first ';'; its
// body begins with the letters of the query it answers.  A reply cut short by
// another ESC, or longer than kMaxReplyBytes without its ';', is malformed;
// after an overlong one, bytes are stray again until the next ESC.
struct DecodedReply {
    enum class Kind : uint8_t { Reply, Ack, Nak, Stray, Malformed };
    Kind kind = Kind::Stray;
    uint8_t byte = 0;                     // Stray: the byte
    const CommandSyntax* query = nullptr;  // Reply: the query whose letters it repeats; null for none
    std::string text;                     // Reply: the answer (the whole body without a query); Malformed: the bytes
    std::string reason;                   // Malformed: why
    std::size_t length = 0;               // bytes on the line that made this item
};

class ReplyDecoder {
public:
    static constexpr std::size_t kMaxReplyBytes = 64;

    using Sink = std::function<void(const DecodedReply&)>;
    explicit ReplyDecoder(Sink sink);

    void feed(uint8_t byte);

    // True while a reply has begun and not ended.
    bool inFrame() const { return inReply_; }

private:
    void emit(DecodedReply::Kind kind, uint8_t byte = 0, std::string reason = {});
    void emitReply();

    Sink sink_;
    bool inReply_ = false;
    std::string body_;  // after the ESC, up to the ';'
    DecodedReply out_;
};

// One line for a log: "reply ?V \"1.23\"", "ACK", "NAK", "unknown \"\x07\"",
// "malformed \"\x1b?V1.2\": reply cut short by ESC".
std::string describe(const DecodedReply& item);

}  // namespace sim::display

#endif
