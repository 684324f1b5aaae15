// Splits the byte stream from the PC into display text, commands and broken
// frames.  An explicit state machine driven by kCommandSet; it only decodes,
// so that the display and a protocol log can share it.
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

namespace sim::display {

struct Decoded {
    enum class Kind : uint8_t { Text, Command, Malformed };
    Kind kind = Kind::Text;
    uint8_t byte = 0;                          // Text: the byte
    const CommandSyntax* command = nullptr;    // Command
    std::array<int16_t, kMaxParams> params{};  // Command: command->paramCount of them
    std::string text;                          // Command: GT's text; Malformed: the bytes passed over
};

class FrameDecoder {
public:
    static constexpr std::size_t kMaxTextBytes = 255;
    static constexpr std::size_t kMaxMalformedBytes = 32;

    using Sink = std::function<void(const Decoded&)>;
    explicit FrameDecoder(Sink sink);

    void feed(uint8_t byte);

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
    Decoded out_;
};

// One line for a log: "GP 8,45", "GT \"Zoka\"", "text \"A\"", "malformed \"\x1bXY;\"".
std::string describe(const Decoded& item);

}  // namespace sim::display

#endif
