/*
 * Runs terminal input through KeyDecoder and compares the result with the bytes a PC program
 * expects for each key. Most tests are tables of cases: decode() plays the steps of a case into
 * one decoder, and expectDecodes() compares the keys and checks that nothing is left waiting. The
 * tables go through the dialects of several terminals, then the ambiguous Esc, split, unknown and
 * broken sequences, character sets and pasted text. One test walks the decoder's own sequence
 * table instead.
 */
#include "platform/linux/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plat {
namespace {

using namespace std::string_literals;

// A step of input: bytes from the terminal, or kPause for the reader's pause
// without input (timeout()).
const std::string kPause = "<pause>";

// The decoder keeps its state from step to step, so splitting a sequence over several steps
// imitates several reads. The caller owns the decoder and can ask it afterwards whether input is
// still pending.
std::string decode(KeyDecoder& decoder, const std::vector<std::string>& steps) {
    std::string out;
    for (const std::string& step : steps) {
        if (step == kPause)
            decoder.timeout(out);
        else
            decoder.feed(step, out);
    }
    return out;
}

// Makes keys comparable and readable in a failure message, as they contain NUL and control bytes:
// F5 becomes "00 3F ".
std::string hex(const std::string& bytes) {
    std::string s;
    char buf[4];
    // Read as unsigned char because a negative char would be widened and print as FFFFFF84 instead
    // of 84.
    for (unsigned char c : bytes) {
        snprintf(buf, sizeof buf, "%02X ", c);
        s += buf;
    }
    return s;
}

// Special keys are expected as two bytes, a prefix of 0x00 or 0xE0 and a code. Expected texts with
// a NUL need the s suffix, since a plain literal would end there.
struct Case {
    const char* what;
    std::vector<std::string> steps;
    std::string keys;
};

void expectDecodes(const std::vector<Case>& cases, bool utf8Input = true) {
    for (const Case& c : cases) {
        // Every case starts with a fresh decoder, so nothing carries over from the row before.
        KeyDecoder decoder(utf8Input);
        EXPECT_EQ(hex(decode(decoder, c.steps)), hex(c.keys)) << c.what;
        // Also a rule for the tables: a case whose last bytes could still grow into a longer
        // sequence has to end with kPause, or it fails here.
        EXPECT_FALSE(decoder.pending()) << c.what;
    }
}

// Bytes as tmux 3.3 sent them to a pane for `send-keys KEY`.
TEST(KeyDecoder, TmuxSequences) {
    // The modifier parameter is 1 plus the sum of Shift 1, Alt 2 and Ctrl 4. So 5 is Ctrl, and 6
    // is Ctrl with Shift, which gives the same code as Ctrl alone. An octal escape takes at most
    // three digits, so "\0331" is ESC followed by the character 1.
    expectDecodes({
        {"F1", {"\033OP"}, "\0\x3B"s},
        {"F4", {"\033OS"}, "\0\x3E"s},
        {"F5", {"\033[15~"}, "\0\x3F"s},
        {"F6", {"\033[17~"}, "\0\x40"s},
        {"F10", {"\033[21~"}, "\0\x44"s},
        {"F11", {"\033[23~"}, "\0\x85"s},
        {"F12", {"\033[24~"}, "\0\x86"s},
        {"S-F1", {"\033[1;2P"}, "\0\x54"s},
        {"S-F5", {"\033[15;2~"}, "\0\x58"s},
        {"S-F6", {"\033[17;2~"}, "\0\x59"s},
        {"S-F12", {"\033[24;2~"}, "\0\x88"s},
        {"C-F1", {"\033[1;5P"}, "\0\x5E"s},
        {"C-F5", {"\033[15;5~"}, "\0\x62"s},
        {"C-F12", {"\033[24;5~"}, "\0\x8A"s},
        {"M-F1", {"\033[1;3P"}, "\0\x68"s},
        {"M-F5", {"\033[15;3~"}, "\0\x6C"s},
        {"M-F12", {"\033[24;3~"}, "\0\x8C"s},
        {"C-S-F5: Ctrl wins over Shift", {"\033[15;6~"}, "\0\x62"s},
        {"Up", {"\033[A"}, "\xE0\x48"s},
        {"Down", {"\033[B"}, "\xE0\x50"s},
        {"Left", {"\033[D"}, "\xE0\x4B"s},
        {"Right", {"\033[C"}, "\xE0\x4D"s},
        {"Home", {"\033[1~"}, "\xE0\x47"s},
        {"End", {"\033[4~"}, "\xE0\x4F"s},
        {"PPage", {"\033[5~"}, "\xE0\x49"s},
        {"NPage", {"\033[6~"}, "\xE0\x51"s},
        {"IC", {"\033[2~"}, "\xE0\x52"s},
        {"DC", {"\033[3~"}, "\xE0\x53"s},
        {"S-Up: Shift gives the plain code", {"\033[1;2A"}, "\xE0\x48"s},
        {"C-Up", {"\033[1;5A"}, "\xE0\x8D"s},
        {"M-Up", {"\033[1;3A"}, "\0\x98"s},
        {"C-Left", {"\033[1;5D"}, "\xE0\x73"s},
        {"C-Right", {"\033[1;5C"}, "\xE0\x74"s},
        {"C-Home", {"\033[1;5H"}, "\xE0\x77"s},
        {"C-End", {"\033[1;5F"}, "\xE0\x75"s},
        {"C-PPage", {"\033[5;5~"}, "\xE0\x84"s},
        {"C-NPage", {"\033[6;5~"}, "\xE0\x76"s},
        {"C-IC", {"\033[2;5~"}, "\xE0\x92"s},
        {"C-DC", {"\033[3;5~"}, "\xE0\x93"s},
        {"M-Home", {"\033[1;3H"}, "\0\x97"s},
        {"M-IC", {"\033[2;3~"}, "\0\xA2"s},
        {"M-DC", {"\033[3;3~"}, "\0\xA3"s},
        {"M-PPage", {"\033[5;3~"}, "\0\x99"s},
        {"BTab", {"\033[Z"}, "\0\x0F"s},
        {"M-a", {"\033" "a"}, "\0\x1E"s},
        {"M-A", {"\033" "A"}, "\0\x1E"s},
        {"M-1", {"\0331"}, "\0\x78"s},
        {"M-0", {"\0330"}, "\0\x81"s},
        {"BSpace", {"\177"}, "\b"},
        {"Enter", {"\r"}, "\r"},
        {"C-Space", {"\0"s}, "\0\x03"s},
        {"Escape", {"\033", kPause}, "\033"},
    });
}

// xterm and VTE forms that tmux does not send: SS3 in application cursor
// mode, CSI H/F, the modifier in the SS3 form of older versions.
TEST(KeyDecoder, XtermAndVteSequences) {
    // Parameter 7 is 1 + 2 + 4, Alt with Ctrl, and must give the Alt code; 9 is 1 + 8, Meta, and
    // is treated as Alt. Keypad keys in application mode come back as the plain characters they
    // stand for.
    expectDecodes({
        {"F2", {"\033OQ"}, "\0\x3C"s},
        {"F3", {"\033OR"}, "\0\x3D"s},
        {"F7", {"\033[18~"}, "\0\x41"s},
        {"F8", {"\033[19~"}, "\0\x42"s},
        {"F9", {"\033[20~"}, "\0\x43"s},
        {"Shift+F11", {"\033[23;2~"}, "\0\x87"s},
        {"Ctrl+F11", {"\033[23;5~"}, "\0\x89"s},
        {"Alt+F11", {"\033[23;3~"}, "\0\x8B"s},
        {"Alt+F10", {"\033[21;3~"}, "\0\x71"s},
        {"Ctrl+Alt+F5: Alt wins", {"\033[15;7~"}, "\0\x6C"s},
        {"Meta+F5 counts as Alt", {"\033[15;9~"}, "\0\x6C"s},
        {"Shift+F4 in the SS3 form", {"\033O1;2S"}, "\0\x57"s},
        {"Shift+F2 in the oldest form", {"\033O2Q"}, "\0\x55"s},
        {"Home", {"\033[H"}, "\xE0\x47"s},
        {"End", {"\033[F"}, "\xE0\x4F"s},
        {"Up, application mode", {"\033OA"}, "\xE0\x48"s},
        {"Home, application mode", {"\033OH"}, "\xE0\x47"s},
        {"Ctrl+Down", {"\033[1;5B"}, "\xE0\x91"s},
        {"Alt+Down", {"\033[1;3B"}, "\0\xA0"s},
        {"Alt+Left", {"\033[1;3D"}, "\0\x9B"s},
        {"Alt+Right", {"\033[1;3C"}, "\0\x9D"s},
        {"Alt+End", {"\033[1;3F"}, "\0\x9F"s},
        {"Alt+PgDn", {"\033[6;3~"}, "\0\xA1"s},
        {"Shift+Ctrl+Right", {"\033[1;6C"}, "\xE0\x74"s},
        {"keypad 7, application mode", {"\033Ow"}, "7"},
        {"keypad Enter, application mode", {"\033OM"}, "\r"},
        {"Alt+x", {"\033x"}, "\0\x2D"s},
        {"Alt+M", {"\033M"}, "\0\x32"s},
        {"Alt+Q", {"\033q"}, "\0\x10"s},
        {"Alt+L", {"\033l"}, "\0\x26"s},
        {"Alt+Z", {"\033z"}, "\0\x2C"s},
        {"Alt+9", {"\0339"}, "\0\x80"s},
        {"Alt+=", {"\033="}, "\0\x83"s},
        {"Alt+Backspace", {"\033\177"}, "\0\x0E"s},
    });
}

// The Linux console, default keymap and the extended ones for Ctrl+Fn.
TEST(KeyDecoder, LinuxConsoleSequences) {
    // In ESC [ [ A the second bracket must not be taken for the final byte of a sequence, or the A
    // would come out as a typed letter. The numbers of the ~ forms have gaps, so they can't be
    // computed from the key: F13 is 25, but F17 is 31.
    expectDecodes({
        {"F1", {"\033[[A"}, "\0\x3B"s},
        {"F2", {"\033[[B"}, "\0\x3C"s},
        {"F5", {"\033[[E"}, "\0\x3F"s},
        {"F6", {"\033[17~"}, "\0\x40"s},
        {"Shift+F1 (F13)", {"\033[25~"}, "\0\x54"s},
        {"Shift+F5 (F17)", {"\033[31~"}, "\0\x58"s},
        {"Shift+F6 (F18)", {"\033[32~"}, "\0\x59"s},
        {"Shift+F8 (F20)", {"\033[34~"}, "\0\x5B"s},
        {"Shift+F12 (F24)", {"\033[38~"}, "\0\x88"s},
        {"Ctrl+F5 (F29)", {"\033[43~"}, "\0\x62"s},
        {"Ctrl+F12 (F36)", {"\033[50~"}, "\0\x8A"s},
        {"Home", {"\033[1~"}, "\xE0\x47"s},
        {"End", {"\033[4~"}, "\xE0\x4F"s},
        {"Left", {"\033[D"}, "\xE0\x4B"s},
    });
}

TEST(KeyDecoder, RxvtSequences) {
    // Here the last character carries the modifier: ~ none, $ Shift, ^ Ctrl and @ both. For the
    // arrows lower case does it, with ESC [ a for Shift+Up and ESC O a for Ctrl+Up.
    expectDecodes({
        {"F1", {"\033[11~"}, "\0\x3B"s},
        {"F4", {"\033[14~"}, "\0\x3E"s},
        {"Ctrl+F5", {"\033[15^"}, "\0\x62"s},
        {"Shift+F11", {"\033[23$"}, "\0\x87"s},
        {"Ctrl+F12", {"\033[24^"}, "\0\x8A"s},
        {"Ctrl+Shift+F12", {"\033[24@"}, "\0\x8A"s},
        {"Home", {"\033[7~"}, "\xE0\x47"s},
        {"End", {"\033[8~"}, "\xE0\x4F"s},
        {"Ctrl+Home", {"\033[7^"}, "\xE0\x77"s},
        {"Shift+Del", {"\033[3$"}, "\xE0\x53"s},
        {"Ctrl+PgDn", {"\033[6^"}, "\xE0\x76"s},
        {"Shift+Up", {"\033[a"}, "\xE0\x48"s},
        {"Ctrl+Up", {"\033Oa"}, "\xE0\x8D"s},
        {"Ctrl+Down", {"\033Ob"}, "\xE0\x91"s},
        {"Ctrl+Left", {"\033Od"}, "\xE0\x73"s},
    });
}

TEST(KeyDecoder, EscapeAloneAndBeforeOtherKeys) {
    // An ESC may be a key, the start of a sequence or the Alt prefix, and only what follows
    // decides. If the next byte fits none of these, as with "!", both keys come out without a
    // pause. ESC [ and ESC O are Alt keys of their own as well as prefixes, so they wait for the
    // pause.
    expectDecodes({
        {"Esc, a pause, then a", {"\033", kPause, "a"}, "\033a"},
        {"Esc twice", {"\033\033", kPause}, "\033\033"},
        {"Esc, then F5 at once", {"\033\033[15~"}, "\033\0\x3F"s},
        {"Esc, then Up split", {"\033", "\033[", "A"}, "\033\xE0\x48"s},
        {"Esc, then a key that makes no Alt key", {"\033!"}, "\033!"},
        {"Esc, then Tab", {"\033\t"}, "\033\t"},
        {"Esc, then a UTF-8 umlaut", {"\033\xC3\xA4"}, "\033\x84"},
        {"Alt+[ is ESC [ alone", {"\033[", kPause}, "\0\x1A"s},
        {"Alt+O is ESC O alone", {"\033O", kPause}, "\0\x18"s},
        {"typing a display command by hand", {"\033", kPause, "!C1;"}, "\033!C1;"},
    });
}

TEST(KeyDecoder, SequencesSplitAcrossReads) {
    // No step here is a pause, so the decoder has to hold the unfinished part between feeds. In
    // the last row x leaves at once, ESC [ 1 waits, and 7~ completes F6 before the y.
    expectDecodes({
        {"F5 in three parts", {"\033", "[1", "5~"}, "\0\x3F"s},
        {"Ctrl+Up byte by byte", {"\033", "[", "1", ";", "5", "A"}, "\xE0\x8D"s},
        {"Linux F3", {"\033[", "[C"}, "\0\x3D"s},
        {"two keys in one read, one cut", {"x\033[1", "7~y"}, "x\0\x40y"s},
    });
}

TEST(KeyDecoder, UnknownOrBrokenSequencesLeakNothing) {
    // An unknown sequence must be swallowed up to its final byte, or its digits would appear as
    // typed text. ESC or a control byte inside a sequence drops it and is then decoded itself.
    // After a pause the remnant is gone: without it the q would be taken as the final byte of ESC
    // [ 1 ;.
    expectDecodes({
        {"unknown CSI ~ key", {"\033[99~x"}, "x"},
        {"bracketed paste marks", {"\033[200~hi\033[201~"}, "hi"},
        {"unknown final", {"\033[1;5Y!"}, "!"},
        {"long parameter list", {"\033[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20~k"}, "k"},
        {"unknown SS3", {"\033Oz."}, "."},
        {"unknown SS3 with modifier", {"\033O5z."}, "."},
        {"unknown Linux console key", {"\033[[Z."}, "."},
        {"keypad centre (Begin)", {"\033[E\033[G"}, ""},
        {"cut short by Esc, then Up", {"\033[1;\033[A"}, "\xE0\x48"s},
        {"cut short by Enter", {"\033[15\r"}, "\r"},
        {"cut short inside an unknown one", {"\033[99;\r"}, "\r"},
        {"left unfinished", {"\033[1;", kPause, "q"}, "q"},
        {"unknown, left unfinished", {"\033[99;", kPause, "q"}, "q"},
    });
}

TEST(KeyDecoder, ControlBytes) {
    // The PC has one code each for Backspace and Enter, so 0x7F becomes 0x08 and LF becomes CR.
    // Other control bytes, such as Ctrl+C, pass as keys.
    expectDecodes({
        {"Backspace as BS", {"\b"}, "\b"},
        {"Backspace as DEL", {"\177"}, "\b"},
        {"Enter as LF", {"\n"}, "\r"},
        {"Tab", {"\t"}, "\t"},
        {"Ctrl+C is a key", {"\x03"}, "\x03"},
        {"Ctrl+S is a key", {"\x13"}, "\x13"},
    });
}

TEST(KeyDecoder, Utf8BecomesCodePage437) {
    // An incomplete character is held between feeds and dropped at a pause. A valid character
    // without a code page 437 byte is dropped as well, and in both cases the letters around it
    // survive.
    expectDecodes({
        {"ä", {"\xC3\xA4"}, "\x84"},
        {"ü", {"\xC3\xBC"}, "\x81"},
        {"ü split", {"\xC3", "\xBC"}, "\x81"},
        {"ß", {"ß"}, "\xE1"},
        {"box drawing", {"╔═╗"}, "\xC9\xCD\xBB"},
        {"€ is not in CP437: dropped", {"a€b"}, "ab"},
        {"malformed: dropped", {"a\xFF" "b\xC3" "c"}, "abc"},
        {"unfinished at the pause", {"\xE2\x82", kPause, "d"}, "d"},
    });
}

TEST(KeyDecoder, WithoutUtf8HighBytesPassUnchanged) {
    // The false at the end turns off UTF-8 input: C3 A4 stays two bytes instead of becoming 0x84.
    // Escape sequences don't depend on that setting.
    expectDecodes({{"ä in CP437 and in UTF-8", {"\x84\xC3\xA4"}, "\x84\xC3\xA4"},
                   {"keys still decoded", {"\033[15~"}, "\0\x3F"s}},
                  false);
}

// Each sequence is one key; rows that are also the start of others (ESC,
// ESC [, ESC O) need the pause.
TEST(KeyDecoder, EveryTableRowDecodesToItsKey) {
    const auto& table = keySequenceTable();
    ASSERT_FALSE(table.empty());
    for (size_t i = 0; i < table.size(); ++i) {
        // Looks at neighbours only, so a sequence given twice is found when its rows stand side by
        // side, as they do in a table sorted by sequence.
        if (i > 0) {
            EXPECT_NE(table[i - 1].terminal, table[i].terminal) << "given twice: " << hex(table[i].terminal);
        }
        KeyDecoder decoder;
        std::string out;
        decoder.feed(table[i].terminal, out);
        // Asks for the timeout only when something is held back. Calling it for each row would
        // hide a complete sequence that wrongly waits for more input.
        if (decoder.pending()) decoder.timeout(out);
        EXPECT_EQ(hex(out), hex(table[i].pc)) << "for " << hex(table[i].terminal);
    }
}

}  // namespace
}  // namespace plat

namespace plat {
namespace {

// Pasted text is characters, never keys: Esc is the byte 0x1B, sequences
// that would be function keys when typed are their bytes, and the keys
// around the paste are decoded as ever.
TEST(KeyDecoder, BracketedPasteIsText) {
    const std::string start = std::string(kPasteStart), end = std::string(kPasteEnd);
    // A partial end mark is held back until the next byte decides: in ESC [ 2 0 x the x shows that
    // it was text, and all of it comes out. A pasted NUL becomes 00 03, because a bare 00 before
    // D, 0x44, would read as F10. Unlike a typed 0x7F, a pasted one stays 0x7F.
    expectDecodes({
        {"a display command", {start + "\033TH" + end}, "\033TH"},
        {"an Esc that would be Alt+T", {start + "\033T" + end}, "\033T"},
        {"a function key's bytes", {start + "\033[15~\033OP" + end}, "\033[15~\033OP"},
        {"a lone Esc at the end", {start + "x\033" + end}, "x\033"},
        {"the end's start, then text", {start + "\033[20x\033[201" + "y" + end}, "\033[20x\033[201y"},
        {"UTF-8 to code page 437", {start + "gr\xC3\xBC\xC3\x9F \xE2\x95\x94" + end}, "gr\x81\xE1 \xC9"},
        {"a character code page 437 lacks", {start + "\xE2\x82\xAC!" + end}, "!"},
        {"broken UTF-8", {start + "\xC3!\xBC" + end}, "!"},
        {"a character cut off by the end", {start + "a\xC3" + end + "b"}, "ab"},
        {"line ends are Enter", {start + "1\n2\r" + end}, "1\r2\r"},
        {"control bytes as they are", {start + "\x03\x08\x7F\x1A" + end}, "\x03\x08\x7F\x1A"},
        {"NUL is Ctrl+2, never a prefix", {start + "\0D"s + end}, "\0\3D"s},
        {"keys around the paste", {"\033[15~" + start + "\033[21~" + end + "\033[21~"}, "\0\x3F\033[21~\0\x44"s},
        {"split over many reads", {"\033[2", "00~\033", "T", "H\033", "[20", "1~", "\033OP"}, "\033TH\0\x3B"s},
        {"an end that never comes", {start + "ab\033[20", kPause, "\033OP"}, "ab\033[20\0\x3B"s},
        {"a paste start inside is text", {start + start + end}, start},
    });
    // Inside a paste, too, the bytes are converted only when the input is UTF-8; otherwise all
    // three must come out as they went in.
    expectDecodes({{"without UTF-8 the bytes stand", {start + "\xC3\xBC\x84" + end}, "\xC3\xBC\x84"}}, false);
}

}  // namespace
}  // namespace plat
