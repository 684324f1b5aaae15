// Code page 437, the console's character set, and the UTF-8 that a Linux
// terminal speaks.
//
// Two readings of the bytes 0x00-0x1F and 0x7F: as text they are the control
// characters themselves (so "\n" and "\b" keep working), as glyphs they are the
// symbols a PC screen shows for them (☺ ♪ ⌂ ...), for making raw bytes visible.
#ifndef ZADEVAZAD_PLATFORM_LINUX_CP437_H
#define ZADEVAZAD_PLATFORM_LINUX_CP437_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// The character a CP437 byte stands for in text.  Total: every byte has one.
char32_t cp437ToUnicode(uint8_t byte);

// The symbol the PC's character generator draws for the byte.  Equals
// cp437ToUnicode() from 0x20 to 0xFE except 0x7F; 0x00 is drawn blank (U+0020).
char32_t cp437GlyphToUnicode(uint8_t byte);

// The CP437 byte for a character, by the text mapping; nothing when code
// page 437 lacks the character.  Glyph forms (☺ ...) are not accepted.
std::optional<uint8_t> unicodeToCp437(char32_t cp);

// Appends the UTF-8 form of cp; a surrogate or a value above U+10FFFF is
// written as U+FFFD.
void appendUtf8(std::string& out, char32_t cp);

// Incremental UTF-8 decoder for a byte stream (keys arrive one read at a
// time).  Rejects overlong forms, surrogates and values above U+10FFFF.
class Utf8Decoder {
public:
    enum class Step {
        kNeedMore,  // the byte was taken; the character is not complete yet
        kChar,      // the byte completed a character, stored in cp
        kInvalid,   // the byte was taken and what was collected is dropped
        kBroken,    // the byte cannot continue the pending character, which
                    // is dropped; the byte was NOT taken: feed it again
    };

    Step feed(uint8_t byte, char32_t& cp);
    bool pending() const { return need_ != 0; }
    void reset() { need_ = 0; }

private:
    char32_t value_ = 0;
    char32_t min_ = 0;  // smallest value the sequence's length may encode
    int need_ = 0;      // continuation bytes still expected
};

// Whole-string conversions.  CP437 to UTF-8 uses the text mapping; UTF-8 to
// CP437 drops malformed input and characters that code page 437 lacks.
std::string utf8FromCp437(std::string_view cp437);
std::string cp437FromUtf8(std::string_view utf8);

}  // namespace plat

#endif
