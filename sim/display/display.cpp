/*
 * Turns the incoming byte stream into pixels and timed replies. feed passes each byte to the
 * decoder, which calls back onDecoded; that draws text bytes at the text cursor and sends commands
 * through a table to their handlers. Handlers paint into the one framebuffer or queue reply bytes
 * with a due time, which takeReply hands out later. Text and graphics keep separate positions,
 * fonts and write modes; text rows count down from the top, while graphics y counts up from the
 * bottom.
 */
#include "sim/display/display.h"

#include "sim/display/demonstration.h"

#include <algorithm>

namespace sim::display {
namespace {

constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kFirstPrintable = 0x20;
constexpr int kCursorModeCount = 7;

Point paramPoint(const Decoded& c) { return {c.params[0], c.params[1]}; }

int clipMagnification(int factor) { return std::clamp(factor, 1, Display::kMaxMagnification); }

}  // namespace

Display::Handler Display::handlerFor(CommandId id) {
    static constexpr std::array<HandlerEntry, kCommandCount> kHandlers = {{
        {CommandId::GP, &Display::onSetGraphicsPosition},
        {CommandId::GL, &Display::onLineTo},
        {CommandId::GR, &Display::onRectangle},
        {CommandId::GfR, &Display::onFilledRectangle},
        {CommandId::GK, &Display::onCircle},
        {CommandId::GE, &Display::onEllipse},
        {CommandId::GF, &Display::onGraphicsFont},
        {CommandId::GZ, &Display::onMagnification},
        {CommandId::GT, &Display::onGraphicsText},
        {CommandId::GM, &Display::onGraphicsWriteMode},
        {CommandId::GC, &Display::onClearScreen},
        {CommandId::GH, &Display::onGraphicsHome},
        {CommandId::TF, &Display::onTextFont},
        {CommandId::TP, &Display::onTextPosition},
        {CommandId::TM, &Display::onTextWriteMode},
        {CommandId::TH, &Display::onTextHome},
        {CommandId::TC, &Display::onTextClear},
        {CommandId::TQueryP, &Display::onQueryTextPosition},
        {CommandId::SetCursor, &Display::onCursorMode},
        {CommandId::Demo, &Display::onDemonstration},
        {CommandId::QueryVersion, &Display::onQueryVersion},
        {CommandId::EQueryF, &Display::onQueryEepromFree},
        {CommandId::EE, &Display::onEraseEeprom},
    }};
    // The lookup below indexes by id without searching, so order matters. A forgotten entry fails
    // here too: the array's last slot would be zero-filled, and its id would read as GP.
    static_assert([] {
        for (std::size_t i = 0; i < kHandlers.size(); ++i)
            if (static_cast<std::size_t>(kHandlers[i].id) != i) return false;
        return true;
    }(), "one handler per command, in CommandId order");
    return kHandlers[static_cast<std::size_t>(id)].run;
}

// The callback captures this, so the object must stay at its address; a copied decoder would call
// back into the old one.
Display::Display(DisplayOptions options)
    : options_(options), decoder_([this](const Decoded& item) { onDecoded(item); }) {}

void Display::feed(uint8_t byte, Nanos now) {
    // Stored before decoding because handlers reached from the decoder stamp their replies with
    // now_.
    now_ = now;
    decoder_.feed(byte);
}

std::optional<uint8_t> Display::takeReply(Nanos now) { return replies_.take(now); }

void Display::onDecoded(const Decoded& item) {
    if (log_) log_(describe(item));
    const bool isLine = item.kind == Decoded::Kind::Command && item.command->id == CommandId::GL;
    if (item.kind == Decoded::Kind::Text) {
        onTextByte(item.byte);
    } else {
        // Any item that is not text breaks a CR LF pair, so in CR, command, LF the LF starts a
        // line of its own.
        previousWasCr_ = false;
        if (item.kind == Decoded::Kind::Command) (this->*handlerFor(item.command->id))(item);
    }
    // Updated only after the handler has run, so onLineTo still sees whether the item before it
    // was a GL.
    previousWasLine_ = isLine;
}

// ---- text ----------------------------------------------------------------
//
// CR and LF each start a new line at column 1, and an LF right after a CR
// belongs to it, so CR, LF and CR LF all end one line.  Backspace steps one
// cell back (onto the previous line from column 1) and blanks that cell.
// Writing past column 30 wraps to the next line; past the last line it wraps
// to the top line, since scrolling would also move the graphics.  Other
// control bytes have no picture here and are ignored.

void Display::onTextByte(uint8_t byte) {
    // The old flag is read before it is overwritten. In CR LF LF the first LF is swallowed and
    // clears the flag, so the second one starts a new line.
    const bool afterCr = previousWasCr_;
    previousWasCr_ = byte == kCarriageReturn;
    if (byte == kCarriageReturn || (byte == kLineFeed && !afterCr)) return newLine();
    if (byte == kBackspace) return backspace();
    if (byte < kFirstPrintable) return;
    Painter(fb_, textMode_).glyph(textFont(), byte, textCellLowerLeft());
    advanceColumn();
}

Point Display::textCellLowerLeft() const {
    // Converts a row counted from the top into a y counted from the bottom: with a 16-pixel font,
    // row 1 gives 64 - 2 * 16 = 32.
    return {textColumn_ * Font::kWidth, Framebuffer::kHeight - (textRow_ + 1) * textFont().height};
}

void Display::newLine() {
    textColumn_ = 0;
    textRow_ = (textRow_ + 1) % textRows();
}

void Display::advanceColumn() {
    // The wrap comes as soon as the last cell is filled, not with the next character, so
    // textColumn_ stays within 0..29 between bytes.
    if (++textColumn_ == kTextColumns) newLine();
}

void Display::backspace() {
    // In the top left cell neither branch applies: the cursor stays there and that cell is
    // blanked.
    if (textColumn_ > 0) {
        --textColumn_;
    } else if (textRow_ > 0) {
        --textRow_;
        textColumn_ = kTextColumns - 1;
    }
    const Point cell = textCellLowerLeft();
    // Clear is used whatever textMode_ says, since the cell has to end up dark.
    Painter(fb_, WriteMode::Clear)
        .rectFill(cell, {cell.x + Font::kWidth - 1, cell.y + textFont().height - 1});
}

// ---- graphics commands ---------------------------------------------------

void Display::onSetGraphicsPosition(const Decoded& c) { graphicsPos_ = paramPoint(c); }

void Display::onLineTo(const Decoded& c) {
    const Point to = paramPoint(c);
    // The flag tells the painter that this line continues the previous GL, whose end point is this
    // line's start.
    Painter(fb_, graphicsMode_).line(graphicsPos_, to, previousWasLine_);
    graphicsPos_ = to;
}

void Display::onRectangle(const Decoded& c) { Painter(fb_, graphicsMode_).rectOutline(graphicsPos_, paramPoint(c)); }

void Display::onFilledRectangle(const Decoded& c) {
    Painter(fb_, graphicsMode_).rectFill(graphicsPos_, paramPoint(c));
}

void Display::onCircle(const Decoded& c) { Painter(fb_, graphicsMode_).circle(graphicsPos_, c.params[0]); }

void Display::onEllipse(const Decoded& c) {
    Painter(fb_, graphicsMode_).ellipse(graphicsPos_, c.params[0], c.params[1]);
}

void Display::onGraphicsFont(const Decoded& c) {
    // Unknown numbers are ignored, which keeps the stored number valid; graphicsFont()
    // dereferences the lookup without a null check.
    if (fontByNumber(c.params[0])) graphicsFontNumber_ = c.params[0];
}

void Display::onMagnification(const Decoded& c) {
    // Out of range factors are clipped rather than refused: 0 becomes 1 and 20 becomes 8.
    magH_ = clipMagnification(c.params[0]);
    magV_ = clipMagnification(c.params[1]);
}

void Display::onGraphicsText(const Decoded& c) {
    Painter(fb_, graphicsMode_).text(graphicsFont(), c.text, graphicsPos_, magH_, magV_);
}

void Display::onGraphicsWriteMode(const Decoded& c) {
    if (auto mode = writeModeFromNumber(c.params[0])) graphicsMode_ = *mode;
}

void Display::onClearScreen(const Decoded&) { fb_.clearAll(); }

void Display::onGraphicsHome(const Decoded&) { graphicsPos_ = {0, 0}; }

// ---- text commands -------------------------------------------------------

// The cursor keeps its place on the screen as nearly as the new font's lines
// allow.
void Display::onTextFont(const Decoded& c) {
    if (!fontByNumber(c.params[0])) return;
    // The pixel offset from the top must be taken with the old font's height, before the number
    // changes. From 8 to 16 pixels, row 5 starts at 40 and becomes row 40 / 16 = 2.
    const int top = textRow_ * textFont().height;
    textFontNumber_ = c.params[0];
    // The limit matters when the height does not divide 64: a 14-pixel font would have 4 rows, and
    // an offset of 56 would give row 4, one past the last.
    textRow_ = std::min(top / textFont().height, textRows() - 1);
}

void Display::onTextPosition(const Decoded& c) {
    // Parameters count from 1, members from 0. Values outside the screen go to the nearest edge,
    // so 0,99 selects the first column of the last row.
    textColumn_ = std::clamp<int>(c.params[0], 1, kTextColumns) - 1;
    textRow_ = std::clamp<int>(c.params[1], 1, textRows()) - 1;
}

void Display::onTextWriteMode(const Decoded& c) {
    if (auto mode = writeModeFromNumber(c.params[0])) textMode_ = *mode;
}

void Display::onTextHome(const Decoded&) {
    textColumn_ = 0;
    textRow_ = 0;
}

// Text and graphics share one picture memory, so clearing the text clears
// the screen.
void Display::onTextClear(const Decoded& c) {
    fb_.clearAll();
    onTextHome(c);
}

void Display::onQueryTextPosition(const Decoded& c) {
    const TextPosition pos = textPosition();
    // The position goes out counted from 1: internal column 4, row 2 is answered as ESC T?P5,3;
    sendReply(c.command->letters, std::to_string(pos.column) + "," + std::to_string(pos.row));
}

// ---- device --------------------------------------------------------------

void Display::onCursorMode(const Decoded& c) {
    if (c.params[0] >= 0 && c.params[0] < kCursorModeCount) cursorMode_ = c.params[0];
}

void Display::onDemonstration(const Decoded&) {
    // Only the positions are reset along with the picture; fonts, write modes, magnification and
    // cursor mode stay as they were set.
    drawDemonstration(fb_);
    textColumn_ = 0;
    textRow_ = 0;
    graphicsPos_ = {0, 0};
}

void Display::onQueryVersion(const Decoded& c) { sendReply(c.command->letters, std::string(kVersion)); }

void Display::onQueryEepromFree(const Decoded& c) { sendReply(c.command->letters, std::to_string(eepromFree_)); }

void Display::onEraseEeprom(const Decoded&) {
    // The answer is queued right away with a future due time, so nothing blocks during the erase.
    // The duration is added to the queue's last time rather than to now_ alone.
    const Nanos done = replies_.lastTime(now_) + options_.eraseDuration;
    // Without room for the answer the command has no effect at all, and eepromFree_ keeps its
    // value.
    if (!replies_.hasRoomFor(1)) return;
    if (options_.failErase) {
        replies_.push(kNak, done);
    } else {
        eepromFree_ = kEepromBytes;
        replies_.push(kAck, done);
    }
}

void Display::sendReply(std::string_view letters, const std::string& answer) {
    // A reply is queued whole or dropped whole, so the host never gets a truncated frame from
    // here. The version answer needs 2 + 13 + 2 = 17 bytes.
    if (!replies_.hasRoomFor(letters.size() + answer.size() + 2)) return;  // with ESC and ';'
    replies_.push(kEsc, now_);
    for (char ch : letters) replies_.push(uint8_t(ch), now_);
    for (char ch : answer) replies_.push(uint8_t(ch), now_);
    replies_.push(kParamEnd, now_);
}

CursorView Display::cursor() const {
    CursorView view;
    // Odd modes blink and even ones are steady, so each case pair below is one shape and place in
    // both forms.
    view.blinking = cursorMode_ % 2 == 1;
    switch (cursorMode_) {
    case 1:
    case 2: {
        const Point cell = textCellLowerLeft();
        view.shape = CursorView::Shape::Underline;
        view.x = cell.x;
        view.y = cell.y;
        break;
    }
    case 3:
    case 4:
        view.shape = CursorView::Shape::Cross;
        view.x = graphicsPos_.x;
        view.y = graphicsPos_.y;
        break;
    case 5:
    case 6:
        view.shape = CursorView::Shape::Underline;
        view.x = graphicsPos_.x;
        view.y = graphicsPos_.y;
        break;
    // Mode 0 lands here and keeps Shape::None, so no cursor is drawn.
    default: break;
    }
    return view;
}

}  // namespace sim::display
