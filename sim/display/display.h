// The KELVO display as a device: bytes from the serial line in, picture and
// replies out.  Time is always passed in, never read from a clock, so that
// the model runs the same way in tests and live.
#ifndef ZADEVAZAD_SIM_DISPLAY_DISPLAY_H
#define ZADEVAZAD_SIM_DISPLAY_DISPLAY_H

#include "sim/display/cursor_view.h"
#include "sim/display/font.h"
#include "sim/display/frame_decoder.h"
#include "sim/display/framebuffer.h"
#include "sim/display/painter.h"
#include "sim/display/reply_queue.h"
#include "sim/display/write_mode.h"
#include "sim/wire/line_end.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sim::display {

struct DisplayOptions {
    // How long an EEPROM erase (EE) takes before ACK or NAK goes out.
    Nanos eraseDuration = std::chrono::seconds(1);
    // Answer EE with NAK instead of ACK, leaving the EEPROM as it was.
    bool failErase = false;
};

struct TextPosition {
    int column = 1;  // 1..kTextColumns
    int row = 1;     // 1 at the top, in lines of the current text font
    bool operator==(const TextPosition&) const = default;
};

class Display {
public:
    static constexpr std::string_view kVersion = "KELVO-EMU 1.0";
    static constexpr uint32_t kEepromBytes = 32768;
    // A start-up picture that the factory leaves in the EEPROM.
    static constexpr uint32_t kEepromInUseAtStart = 4096;
    static constexpr int kTextColumns = Framebuffer::kWidth / Font::kWidth;
    static constexpr int kMaxMagnification = 8;
    static constexpr int kInitialCursorMode = 1;

    explicit Display(DisplayOptions options = {});
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // One byte from the line, arrived at `now`.
    void feed(uint8_t byte, Nanos now);

    // The next reply byte if one is due by `now`.
    std::optional<uint8_t> takeReply(Nanos now);
    // When the next reply byte falls due; Nanos::max() when none is queued.
    Nanos nextReplyTime() const { return replies_.nextTime(); }

    // Reply bytes queued and not yet taken.
    std::size_t pendingReplyBytes() const { return replies_.size(); }
    // The line was cut: a frame begun is forgotten and replies not yet taken
    // are dropped.  The screen and the settings stay, as on the real module.
    void restartLine() {
        decoder_.reset();
        replies_.clear();
    }

    const Framebuffer& framebuffer() const { return fb_; }
    uint64_t changeCount() const { return fb_.changeCount(); }

    int cursorMode() const { return cursorMode_; }
    CursorView cursor() const;
    TextPosition textPosition() const { return {textColumn_ + 1, textRow_ + 1}; }
    Point graphicsPosition() const { return graphicsPos_; }
    WriteMode graphicsWriteMode() const { return graphicsMode_; }
    WriteMode textWriteMode() const { return textMode_; }
    int textFontNumber() const { return textFontNumber_; }
    int graphicsFontNumber() const { return graphicsFontNumber_; }

    // Called with one line per decoded item (see describe()); empty to stop.
    void setCommandLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }
    void setFailErase(bool fail) { options_.failErase = fail; }

private:
    using Handler = void (Display::*)(const Decoded&);
    struct HandlerEntry {
        CommandId id;
        Handler run;
    };
    static Handler handlerFor(CommandId id);

    void onDecoded(const Decoded& item);
    void onTextByte(uint8_t byte);

    void onSetGraphicsPosition(const Decoded& c);
    void onLineTo(const Decoded& c);
    void onRectangle(const Decoded& c);
    void onFilledRectangle(const Decoded& c);
    void onCircle(const Decoded& c);
    void onEllipse(const Decoded& c);
    void onGraphicsFont(const Decoded& c);
    void onMagnification(const Decoded& c);
    void onGraphicsText(const Decoded& c);
    void onGraphicsWriteMode(const Decoded& c);
    void onClearScreen(const Decoded& c);
    void onGraphicsHome(const Decoded& c);
    void onTextFont(const Decoded& c);
    void onTextPosition(const Decoded& c);
    void onTextWriteMode(const Decoded& c);
    void onTextHome(const Decoded& c);
    void onTextClear(const Decoded& c);
    void onQueryTextPosition(const Decoded& c);
    void onCursorMode(const Decoded& c);
    void onDemonstration(const Decoded& c);
    void onQueryVersion(const Decoded& c);
    void onQueryEepromFree(const Decoded& c);
    void onEraseEeprom(const Decoded& c);

    const Font& textFont() const { return *fontByNumber(textFontNumber_); }
    const Font& graphicsFont() const { return *fontByNumber(graphicsFontNumber_); }
    int textRows() const { return Framebuffer::kHeight / textFont().height; }
    Point textCellLowerLeft() const;
    void newLine();
    void advanceColumn();
    void backspace();
    void sendReply(std::string_view letters, const std::string& answer);

    DisplayOptions options_;
    Framebuffer fb_;
    FrameDecoder decoder_;
    ReplyQueue replies_;
    std::function<void(const std::string&)> log_;
    Nanos now_{0};

    Point graphicsPos_{};
    WriteMode graphicsMode_ = WriteMode::Replace;
    int graphicsFontNumber_ = kDefaultFontNumber;
    int magH_ = 1;
    int magV_ = 1;
    bool previousWasLine_ = false;

    int textFontNumber_ = kDefaultFontNumber;
    WriteMode textMode_ = WriteMode::Replace;
    int textColumn_ = 0;  // 0-based inside the class
    int textRow_ = 0;
    bool previousWasCr_ = false;

    int cursorMode_ = kInitialCursorMode;
    uint32_t eepromFree_ = kEepromBytes - kEepromInUseAtStart;
};

}  // namespace sim::display

#endif
