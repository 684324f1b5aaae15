// Terminal key sequences to the bytes a DOS program reads for the same keys:
// an ordinary key as its byte, an extended key as 0x00 or 0xE0 followed by the
// PC keyboard's extended key code.
//
// Decisions the table alone does not show:
// - A lone Esc cannot be told from the start of a sequence by its bytes; the
//   decoder reports that something is pending and the reader, after a short
//   pause without input, calls timeout().  The same holds for ESC [ and ESC O,
//   which on their own are Alt+[ and Alt+O.
// - An escape sequence that is not in the table is dropped whole, up to its
//   final byte, so none of its bytes reach the program as typed keys.  A
//   sequence broken off by a byte that cannot continue it (a control byte,
//   another ESC) is dropped too, unless what came so far is itself a key.
// - ESC followed by a byte that neither starts a sequence nor makes an Alt key
//   is the Esc key followed by that byte's key.  So ESC ESC [ A is Esc and Up.
// - Where terminals disagree, the Linux console wins: ESC [ 25~ ... 34~ are
//   its Shift+F1 ... Shift+F8 (rxvt means Shift+F3 ... Shift+F10 by them).
// - UTF-8 input becomes code page 437; characters it lacks are dropped, as is
//   malformed UTF-8.  Without UTF-8 input the bytes 0x80-0xFF pass unchanged.
// - Pasted text (the terminal's bracketed paste: ESC [ 200~ ... ESC [ 201~) is
//   text, not keys: each byte is the key of that character, so an Esc in it is
//   the byte 0x1B and never starts a key sequence.  Only what typing the same
//   text would change is changed: UTF-8 becomes code page 437, a line end is
//   Enter (CR), and NUL is the PC's Ctrl+2 (0x00 0x03), so that it can never
//   lend the next pasted byte the meaning of a function key.  A paste whose
//   end does not come within the reader's pause ends there.
#ifndef ZADEVAZAD_PLATFORM_LINUX_KEY_DECODER_H
#define ZADEVAZAD_PLATFORM_LINUX_KEY_DECODER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/cp437.h"

namespace plat {

// One row of the decoding table: what the terminal sends for a key, and the
// one or two bytes a PC program reads for it.
struct KeySequence {
    std::string terminal;
    std::string pc;
};

// The whole table, sorted by terminal sequence.
const std::vector<KeySequence>& keySequenceTable();

class KeyDecoder {
public:
    explicit KeyDecoder(bool utf8Input = true) : utf8Input_(utf8Input) {}

    // Takes bytes from the terminal; appends the PC key bytes completed by
    // them to out.
    void feed(uint8_t byte, std::string& out);
    void feed(std::string_view bytes, std::string& out);

    // Bytes are held that the next ones may complete or change.  When none
    // come within a short pause, call timeout().
    bool pending() const {
        return !sequence_.empty() || skip_ != Skip::kNone || utf8_.pending() || pasting_;
    }

    // Inside pasted text: the reader may wait longer before timeout(), as a
    // paste can come in several writes.
    bool pasting() const { return pasting_; }

    // No more bytes came: what is held becomes a key if it is one (a lone Esc,
    // Alt+[, Alt+O) and is dropped otherwise; pasted text held back as a
    // possible start of the paste's end is text, and the paste is over.
    void timeout(std::string& out);

private:
    enum class Skip { kNone, kCsi, kSs3 };

    void plainByte(uint8_t byte, std::string& out);
    void utf8Byte(uint8_t byte, std::string& out);
    void skipByte(uint8_t byte, std::string& out);
    void unknownSequenceByte(uint8_t byte, std::string& out);
    void resolve(std::string& out);
    void pasteByte(uint8_t byte, std::string& out);
    void pastedChar(uint8_t byte, std::string& out);

    bool utf8Input_;
    std::string sequence_;  // always a table row or the start of one
    Skip skip_ = Skip::kNone;  // inside an unknown sequence, dropped to its end
    Utf8Decoder utf8_;
    bool pasting_ = false;
    size_t pasteEndMatched_ = 0;  // bytes of the paste's end marker seen so far
};

// What the terminal sends around pasted text once bracketed paste is on, and
// what switches that mode on and off.
inline constexpr std::string_view kPasteStart = "\033[200~";
inline constexpr std::string_view kPasteEnd = "\033[201~";
inline constexpr std::string_view kBracketedPasteOn = "\033[?2004h";
inline constexpr std::string_view kBracketedPasteOff = "\033[?2004l";

}  // namespace plat

#endif
