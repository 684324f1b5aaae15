#include "platform/linux/key_decoder.h"

#include <algorithm>
#include <optional>

namespace plat {
namespace {

using namespace std::string_view_literals;

// Modifier bits as xterm counts them in its parameter (value - 1).
enum Mod : uint8_t { kShift = 1, kAlt = 2, kCtrl = 4, kMeta = 8 };

struct PcCode {
    uint8_t prefix;
    uint8_t code;
};

// A PC key's extended codes by modifier.  The BIOS lets Alt win over Ctrl and
// Ctrl over Shift when several are held, and so do we.
struct PcKey {
    PcCode plain, shift, ctrl, alt;
};

constexpr PcKey functionKey(uint8_t plain, uint8_t shift, uint8_t ctrl, uint8_t alt) {
    return {{0x00, plain}, {0x00, shift}, {0x00, ctrl}, {0x00, alt}};
}

// The separate cursor block: 0xE0 marks it, except with Alt, and Shift only
// selects, so it gives the plain code.
constexpr PcKey cursorKey(uint8_t plain, uint8_t ctrl, uint8_t alt) {
    return {{0xE0, plain}, {0xE0, plain}, {0xE0, ctrl}, {0x00, alt}};
}

constexpr PcKey kF1 = functionKey(0x3B, 0x54, 0x5E, 0x68);
constexpr PcKey kF2 = functionKey(0x3C, 0x55, 0x5F, 0x69);
constexpr PcKey kF3 = functionKey(0x3D, 0x56, 0x60, 0x6A);
constexpr PcKey kF4 = functionKey(0x3E, 0x57, 0x61, 0x6B);
constexpr PcKey kF5 = functionKey(0x3F, 0x58, 0x62, 0x6C);
constexpr PcKey kF6 = functionKey(0x40, 0x59, 0x63, 0x6D);
constexpr PcKey kF7 = functionKey(0x41, 0x5A, 0x64, 0x6E);
constexpr PcKey kF8 = functionKey(0x42, 0x5B, 0x65, 0x6F);
constexpr PcKey kF9 = functionKey(0x43, 0x5C, 0x66, 0x70);
constexpr PcKey kF10 = functionKey(0x44, 0x5D, 0x67, 0x71);
constexpr PcKey kF11 = functionKey(0x85, 0x87, 0x89, 0x8B);
constexpr PcKey kF12 = functionKey(0x86, 0x88, 0x8A, 0x8C);

constexpr PcKey kHome = cursorKey(0x47, 0x77, 0x97);
constexpr PcKey kUp = cursorKey(0x48, 0x8D, 0x98);
constexpr PcKey kPgUp = cursorKey(0x49, 0x84, 0x99);
constexpr PcKey kLeft = cursorKey(0x4B, 0x73, 0x9B);
constexpr PcKey kRight = cursorKey(0x4D, 0x74, 0x9D);
constexpr PcKey kEnd = cursorKey(0x4F, 0x75, 0x9F);
constexpr PcKey kDown = cursorKey(0x50, 0x91, 0xA0);
constexpr PcKey kPgDn = cursorKey(0x51, 0x76, 0xA1);
constexpr PcKey kIns = cursorKey(0x52, 0x92, 0xA2);
constexpr PcKey kDel = cursorKey(0x53, 0x93, 0xA3);

enum class Form : uint8_t {
    kFixed,  // the sequence as written, with the row's modifiers
    kXterm,  // '*' stands for xterm's modifier parameter, 1 + Shift 1 + Alt 2
             // + Ctrl 4 + Meta 8 (Meta is taken as Alt)
    kVt220,  // ESC [ n, then ~ plain or ;m~ (xterm's parameter), or rxvt's
             // suffixes $ Shift, ^ Ctrl, @ Ctrl+Shift
};

struct Row {
    std::string_view terminal;
    const PcKey* key;
    Form form;
    uint8_t mods = 0;
};

// Every form in which the terminals send the keys that have extended codes.
// xterm, VTE and tmux: SS3 P-S for F1-F4 and CSI n~ for the rest, CSI/SS3 A-D,
// H, F for the cursor keys, modifiers as a parameter (older VTE and xterm put
// it into the SS3 form).  Linux console: ESC [ [ A-E for F1-F5, ESC [ 1~ Home,
// 4~ End, Shift+Fn and Ctrl+Fn as the higher function keys F13-F36 of its
// keymaps.  rxvt: ESC [ 11~-15~ for F1-F5, 7~ Home, 8~ End, the $ ^ @ suffixes,
// ESC [ a-d Shift and ESC O a-d Ctrl with the cursor keys.
constexpr Row kRows[] = {
    {"\033OP", &kF1, Form::kFixed}, {"\033[1;*P", &kF1, Form::kXterm}, {"\033O*P", &kF1, Form::kXterm},
    {"\033O1;*P", &kF1, Form::kXterm}, {"\033[11", &kF1, Form::kVt220}, {"\033[[A", &kF1, Form::kFixed},
    {"\033OQ", &kF2, Form::kFixed}, {"\033[1;*Q", &kF2, Form::kXterm}, {"\033O*Q", &kF2, Form::kXterm},
    {"\033O1;*Q", &kF2, Form::kXterm}, {"\033[12", &kF2, Form::kVt220}, {"\033[[B", &kF2, Form::kFixed},
    {"\033OR", &kF3, Form::kFixed}, {"\033[1;*R", &kF3, Form::kXterm}, {"\033O*R", &kF3, Form::kXterm},
    {"\033O1;*R", &kF3, Form::kXterm}, {"\033[13", &kF3, Form::kVt220}, {"\033[[C", &kF3, Form::kFixed},
    {"\033OS", &kF4, Form::kFixed}, {"\033[1;*S", &kF4, Form::kXterm}, {"\033O*S", &kF4, Form::kXterm},
    {"\033O1;*S", &kF4, Form::kXterm}, {"\033[14", &kF4, Form::kVt220}, {"\033[[D", &kF4, Form::kFixed},
    {"\033[15", &kF5, Form::kVt220}, {"\033[[E", &kF5, Form::kFixed},
    {"\033[17", &kF6, Form::kVt220},
    {"\033[18", &kF7, Form::kVt220},
    {"\033[19", &kF8, Form::kVt220},
    {"\033[20", &kF9, Form::kVt220},
    {"\033[21", &kF10, Form::kVt220},
    {"\033[23", &kF11, Form::kVt220},
    {"\033[24", &kF12, Form::kVt220},

    // Linux console: Shift+F1-F12 are F13-F24, Ctrl+F1-F12 are F25-F36.  Its
    // default keymap gives strings to F13-F20 only; extended keymaps go on
    // with 35~ upwards.
    {"\033[25~", &kF1, Form::kFixed, kShift}, {"\033[26~", &kF2, Form::kFixed, kShift},
    {"\033[28~", &kF3, Form::kFixed, kShift}, {"\033[29~", &kF4, Form::kFixed, kShift},
    {"\033[31~", &kF5, Form::kFixed, kShift}, {"\033[32~", &kF6, Form::kFixed, kShift},
    {"\033[33~", &kF7, Form::kFixed, kShift}, {"\033[34~", &kF8, Form::kFixed, kShift},
    {"\033[35~", &kF9, Form::kFixed, kShift}, {"\033[36~", &kF10, Form::kFixed, kShift},
    {"\033[37~", &kF11, Form::kFixed, kShift}, {"\033[38~", &kF12, Form::kFixed, kShift},
    {"\033[39~", &kF1, Form::kFixed, kCtrl}, {"\033[40~", &kF2, Form::kFixed, kCtrl},
    {"\033[41~", &kF3, Form::kFixed, kCtrl}, {"\033[42~", &kF4, Form::kFixed, kCtrl},
    {"\033[43~", &kF5, Form::kFixed, kCtrl}, {"\033[44~", &kF6, Form::kFixed, kCtrl},
    {"\033[45~", &kF7, Form::kFixed, kCtrl}, {"\033[46~", &kF8, Form::kFixed, kCtrl},
    {"\033[47~", &kF9, Form::kFixed, kCtrl}, {"\033[48~", &kF10, Form::kFixed, kCtrl},
    {"\033[49~", &kF11, Form::kFixed, kCtrl}, {"\033[50~", &kF12, Form::kFixed, kCtrl},

    {"\033[A", &kUp, Form::kFixed}, {"\033OA", &kUp, Form::kFixed}, {"\033[1;*A", &kUp, Form::kXterm},
    {"\033[a", &kUp, Form::kFixed, kShift}, {"\033Oa", &kUp, Form::kFixed, kCtrl},
    {"\033[B", &kDown, Form::kFixed}, {"\033OB", &kDown, Form::kFixed}, {"\033[1;*B", &kDown, Form::kXterm},
    {"\033[b", &kDown, Form::kFixed, kShift}, {"\033Ob", &kDown, Form::kFixed, kCtrl},
    {"\033[C", &kRight, Form::kFixed}, {"\033OC", &kRight, Form::kFixed}, {"\033[1;*C", &kRight, Form::kXterm},
    {"\033[c", &kRight, Form::kFixed, kShift}, {"\033Oc", &kRight, Form::kFixed, kCtrl},
    {"\033[D", &kLeft, Form::kFixed}, {"\033OD", &kLeft, Form::kFixed}, {"\033[1;*D", &kLeft, Form::kXterm},
    {"\033[d", &kLeft, Form::kFixed, kShift}, {"\033Od", &kLeft, Form::kFixed, kCtrl},
    {"\033[H", &kHome, Form::kFixed}, {"\033OH", &kHome, Form::kFixed}, {"\033[1;*H", &kHome, Form::kXterm},
    {"\033[1", &kHome, Form::kVt220}, {"\033[7", &kHome, Form::kVt220},
    {"\033[F", &kEnd, Form::kFixed}, {"\033OF", &kEnd, Form::kFixed}, {"\033[1;*F", &kEnd, Form::kXterm},
    {"\033[4", &kEnd, Form::kVt220}, {"\033[8", &kEnd, Form::kVt220},
    {"\033[2", &kIns, Form::kVt220},
    {"\033[3", &kDel, Form::kVt220},
    {"\033[5", &kPgUp, Form::kVt220},
    {"\033[6", &kPgDn, Form::kVt220},
};

struct LiteralRow {
    std::string_view terminal;
    std::string_view pc;
};

// Keys whose bytes do not follow from a PC key and modifiers.
constexpr LiteralRow kLiteralRows[] = {
    {"\033"sv, "\033"sv},        // Esc: only once the pause has shown it alone
    {"\177"sv, "\b"sv},          // Backspace sends DEL on most terminals
    {"\n"sv, "\r"sv},            // Enter, whichever of the two it sends
    {"\0"sv, "\0\3"sv},          // Ctrl+Space and Ctrl+@ send NUL: the PC's Ctrl+2
    {"\033[Z"sv, "\0\x0F"sv},    // Shift+Tab
    {"\033\177"sv, "\0\x0E"sv},  // Alt+Backspace
    {"\033\b"sv, "\0\x0E"sv},
    {"\033\r"sv, "\0\x1C"sv},    // Alt+Enter
    {kPasteStart, ""sv},          // no key: what follows is pasted text
    // The numeric keypad in application mode sends SS3 forms for its keys.
    {"\033Op"sv, "0"sv}, {"\033Oq"sv, "1"sv}, {"\033Or"sv, "2"sv}, {"\033Os"sv, "3"sv}, {"\033Ot"sv, "4"sv},
    {"\033Ou"sv, "5"sv}, {"\033Ov"sv, "6"sv}, {"\033Ow"sv, "7"sv}, {"\033Ox"sv, "8"sv}, {"\033Oy"sv, "9"sv},
    {"\033Oj"sv, "*"sv}, {"\033Ok"sv, "+"sv}, {"\033Ol"sv, ","sv}, {"\033Om"sv, "-"sv}, {"\033On"sv, "."sv},
    {"\033Oo"sv, "/"sv}, {"\033OM"sv, "\r"sv},
};

// Alt with a character key gives 0x00 and the key's code: the scan code for
// the letter rows, 0x78 upwards for the digit row.  Terminals send ESC and the
// character; a letter may come in either case.
struct AltRow {
    std::string_view keys;
    uint8_t firstCode;
};
constexpr AltRow kAltRows[] = {
    {"1234567890-=", 0x78},
    {"qwertyuiop[]", 0x10},
    {"asdfghjkl;'`", 0x1E},
    {"\\zxcvbnm,./", 0x2B},
};

PcCode codeFor(const PcKey& key, uint8_t mods) {
    if (mods & (kAlt | kMeta)) return key.alt;
    if (mods & kCtrl) return key.ctrl;
    if (mods & kShift) return key.shift;
    return key.plain;
}

std::vector<KeySequence> buildTable() {
    std::vector<KeySequence> table;
    auto add = [&table](std::string terminal, PcCode pc) {
        table.push_back({std::move(terminal), std::string{static_cast<char>(pc.prefix), static_cast<char>(pc.code)}});
    };
    constexpr int kXtermParams = 16;
    for (const Row& row : kRows) {
        std::string terminal(row.terminal);
        switch (row.form) {
        case Form::kFixed:
            add(terminal, codeFor(*row.key, row.mods));
            break;
        case Form::kXterm: {
            const size_t star = terminal.find('*');
            for (int m = 1; m <= kXtermParams; ++m)
                add(terminal.substr(0, star) + std::to_string(m) + terminal.substr(star + 1), codeFor(*row.key, m - 1));
            break;
        }
        case Form::kVt220:
            add(terminal + "~", row.key->plain);
            for (int m = 1; m <= kXtermParams; ++m)
                add(terminal + ";" + std::to_string(m) + "~", codeFor(*row.key, m - 1));
            add(terminal + "$", row.key->shift);
            add(terminal + "^", row.key->ctrl);
            add(terminal + "@", codeFor(*row.key, kCtrl | kShift));
            break;
        }
    }
    for (const LiteralRow& row : kLiteralRows) table.push_back({std::string(row.terminal), std::string(row.pc)});
    for (const AltRow& row : kAltRows) {
        for (size_t i = 0; i < row.keys.size(); ++i) {
            const char key = row.keys[i];
            const PcCode pc{0x00, static_cast<uint8_t>(row.firstCode + i)};
            add(std::string{'\033', key}, pc);
            if (key >= 'a' && key <= 'z') add(std::string{'\033', static_cast<char>(key - 'a' + 'A')}, pc);
        }
    }
    std::stable_sort(table.begin(), table.end(),
                     [](const KeySequence& a, const KeySequence& b) { return a.terminal < b.terminal; });
    return table;
}

struct Match {
    const KeySequence* exact = nullptr;  // the row with exactly these bytes
    bool longer = false;                 // some row goes on from these bytes
};

Match lookup(std::string_view bytes) {
    const auto& table = keySequenceTable();
    auto it = std::lower_bound(table.begin(), table.end(), bytes,
                               [](const KeySequence& row, std::string_view b) { return row.terminal < b; });
    Match match;
    if (it != table.end() && it->terminal == bytes) match.exact = &*it++;
    match.longer = it != table.end() && it->terminal.size() > bytes.size() && it->terminal.starts_with(bytes);
    return match;
}

// The shape of escape sequences, for finding the end of one the table lacks.
bool isFinalByte(uint8_t b) { return b >= 0x40 && b <= 0x7E; }
// rxvt ends sequences with '$', which is an intermediate byte for everyone else;
// no key sequence uses it that way.
bool endsCsi(uint8_t b) { return isFinalByte(b) || b == '$'; }
bool continuesCsi(uint8_t b) { return b >= 0x20 && b <= 0x3F && b != '$'; }
bool continuesSs3(uint8_t b) { return b >= 0x30 && b <= 0x3F; }

}  // namespace

const std::vector<KeySequence>& keySequenceTable() {
    static const std::vector<KeySequence> table = buildTable();
    return table;
}

void KeyDecoder::feed(std::string_view bytes, std::string& out) {
    for (char c : bytes) feed(static_cast<uint8_t>(c), out);
}

void KeyDecoder::feed(uint8_t byte, std::string& out) {
    if (pasting_) return pasteByte(byte, out);
    if (skip_ != Skip::kNone) return skipByte(byte, out);
    if (utf8_.pending()) return utf8Byte(byte, out);
    std::string candidate = sequence_;
    candidate += static_cast<char>(byte);
    const Match match = lookup(candidate);
    if (match.exact && !match.longer) {
        out += match.exact->pc;
        sequence_.clear();
        pasting_ = match.exact->terminal == kPasteStart;
    } else if (match.exact || match.longer) {
        sequence_ = std::move(candidate);
    } else if (sequence_.empty()) {
        plainByte(byte, out);
    } else {
        unknownSequenceByte(byte, out);
    }
}

void KeyDecoder::timeout(std::string& out) {
    if (pasting_) {
        for (size_t i = 0; i < pasteEndMatched_; ++i) pastedChar(static_cast<uint8_t>(kPasteEnd[i]), out);
        pasteEndMatched_ = 0;
        pasting_ = false;
    }
    skip_ = Skip::kNone;
    utf8_.reset();
    resolve(out);
}

// Inside a paste only its end marker is looked for; a start of it that goes
// on differently was text.
void KeyDecoder::pasteByte(uint8_t byte, std::string& out) {
    if (byte == static_cast<uint8_t>(kPasteEnd[pasteEndMatched_])) {
        if (++pasteEndMatched_ == kPasteEnd.size()) {
            pasteEndMatched_ = 0;
            pasting_ = false;
            utf8_.reset();  // a character cut off by the end is dropped
        }
        return;
    }
    const size_t held = pasteEndMatched_;
    pasteEndMatched_ = 0;
    for (size_t i = 0; i < held; ++i) pastedChar(static_cast<uint8_t>(kPasteEnd[i]), out);
    if (byte == static_cast<uint8_t>(kPasteEnd[0])) {
        pasteEndMatched_ = 1;
        return;
    }
    pastedChar(byte, out);
}

void KeyDecoder::pastedChar(uint8_t byte, std::string& out) {
    if (utf8Input_ && (byte >= 0x80 || utf8_.pending())) {
        char32_t cp = 0;
        switch (utf8_.feed(byte, cp)) {
        case Utf8Decoder::Step::kChar:
            if (std::optional<uint8_t> b = unicodeToCp437(cp)) out += static_cast<char>(*b);
            return;
        case Utf8Decoder::Step::kBroken:
            return pastedChar(byte, out);  // the cut-off character is dropped, the byte stands
        case Utf8Decoder::Step::kNeedMore:
        case Utf8Decoder::Step::kInvalid:
            return;
        }
    }
    if (byte == '\n')
        out += '\r';
    else if (byte == 0)
        out += "\0\3"sv;
    else
        out += static_cast<char>(byte);
}

void KeyDecoder::plainByte(uint8_t byte, std::string& out) {
    if (byte < 0x80 || !utf8Input_)
        out += static_cast<char>(byte);
    else
        utf8Byte(byte, out);
}

void KeyDecoder::utf8Byte(uint8_t byte, std::string& out) {
    char32_t cp = 0;
    switch (utf8_.feed(byte, cp)) {
    case Utf8Decoder::Step::kChar:
        if (std::optional<uint8_t> b = unicodeToCp437(cp)) out += static_cast<char>(*b);
        break;
    case Utf8Decoder::Step::kBroken:
        feed(byte, out);
        break;
    case Utf8Decoder::Step::kNeedMore:
    case Utf8Decoder::Step::kInvalid:
        break;
    }
}

// sequence_ holds the start of a table row and byte leads away from every row.
void KeyDecoder::unknownSequenceByte(uint8_t byte, std::string& out) {
    const bool csi = sequence_.size() >= 2 && sequence_[1] == '[';
    const bool ss3 = sequence_.size() >= 2 && sequence_[1] == 'O';
    bool ends = false;
    bool continues = false;
    if (csi && sequence_.size() >= 3 && sequence_[2] == '[') {
        ends = isFinalByte(byte);  // the Linux console's ESC [ [ takes one more byte
    } else if (csi) {
        ends = endsCsi(byte);
        continues = continuesCsi(byte);
    } else if (ss3) {
        ends = isFinalByte(byte);
        continues = continuesSs3(byte);
    }
    if (ends || continues) {
        // A sequence the table lacks: dropped whole, up to its final byte.
        sequence_.clear();
        if (continues) skip_ = csi ? Skip::kCsi : Skip::kSs3;
        return;
    }
    // The byte cannot belong to what came before: that stands on its own, and
    // the byte starts afresh.
    resolve(out);
    feed(byte, out);
}

void KeyDecoder::skipByte(uint8_t byte, std::string& out) {
    const bool ends = skip_ == Skip::kCsi ? endsCsi(byte) : isFinalByte(byte);
    const bool continues = skip_ == Skip::kCsi ? continuesCsi(byte) : continuesSs3(byte);
    if (continues) return;
    skip_ = Skip::kNone;
    if (!ends) feed(byte, out);  // cut short by a key of its own
}

void KeyDecoder::resolve(std::string& out) {
    if (sequence_.empty()) return;
    if (const KeySequence* row = lookup(sequence_).exact) out += row->pc;
    sequence_.clear();
}

}  // namespace plat
