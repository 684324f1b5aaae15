/*
 * Converts between code page 437, Unicode and UTF-8. Bytes below 0x80 are their own characters in
 * the text mapping; the rest go through kUpperHalf, and the way back searches a sorted copy of
 * that table. The string conversions are loops over the single-character functions, with
 * Utf8Decoder holding the state of a character whose bytes are still arriving.
 */
#include "platform/linux/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace plat {
namespace {

// 0x80-0xFF: accented letters, box drawing, Greek and mathematics.
constexpr std::array<char16_t, 128> kUpperHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// What the PC draws for the control bytes 0x00-0x1F.
constexpr std::array<char16_t, 32> kControlGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};
constexpr char16_t kDeleteGlyph = 0x2302;  // ⌂

// The upper half sorted by character, for the way back.
using ReverseEntry = std::pair<char16_t, uint8_t>;
// Built on first use from kUpperHalf, so the two directions cannot disagree. Pairs compare by
// character first, which is the order lower_bound() in unicodeToCp437() depends on.
const std::array<ReverseEntry, 128>& reverseUpperHalf() {
    static const std::array<ReverseEntry, 128> table = [] {
        std::array<ReverseEntry, 128> t{};
        for (size_t i = 0; i < t.size(); ++i) t[i] = {kUpperHalf[i], static_cast<uint8_t>(0x80 + i)};
        std::sort(t.begin(), t.end());
        return t;
    }();
    return table;
}

}  // namespace

// 0x81 reads entry 1, U+00FC.
char32_t cp437ToUnicode(uint8_t byte) {
    return byte < 0x80 ? byte : kUpperHalf[byte - 0x80];
}

char32_t cp437GlyphToUnicode(uint8_t byte) {
    if (byte < 0x20) return kControlGlyphs[byte];
    if (byte == 0x7F) return kDeleteGlyph;
    return cp437ToUnicode(byte);
}

std::optional<uint8_t> unicodeToCp437(char32_t cp) {
    if (cp < 0x80) return static_cast<uint8_t>(cp);
    // Needed before the cast to char16_t below: U+100FC would be cut to U+00FC and come back as
    // 0x81.
    if (cp > 0xFFFF) return std::nullopt;
    const auto& table = reverseUpperHalf();
    // Byte 0 makes this the smallest pair for its character, so the search cannot step past the
    // entry: {0x00FC, 0} lands on {0x00FC, 0x81}.
    auto it = std::lower_bound(table.begin(), table.end(), ReverseEntry{static_cast<char16_t>(cp), 0});
    // For a character not in the table the search stops at the next larger one, hence the
    // comparison.
    if (it == table.end() || it->first != cp) return std::nullopt;
    return it->second;
}

void appendUtf8(std::string& out, char32_t cp) {
    // Replaced before the length is chosen, so U+FFFD takes the three-byte branch.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // The lead byte carries the top bits and each following byte six more: U+00FC gives C3 BC,
        // and in the next branch U+2588 gives E2 96 88.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A lead byte sets need_ and min_, and continuation bytes then shift six bits each into value_. cp
// is written only when kChar is returned.
Utf8Decoder::Step Utf8Decoder::feed(uint8_t byte, char32_t& cp) {
    if (need_ == 0) {
        if (byte < 0x80) {
            cp = byte;
            return Step::kChar;
        }
        if (byte >= 0xC2 && byte <= 0xDF) {
            value_ = byte & 0x1F;
            need_ = 1;
            min_ = 0x80;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            value_ = byte & 0x0F;
            need_ = 2;
            min_ = 0x800;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            // F4 can still lead above U+10FFFF, as F4 90 80 80 does; the final check catches that.
            value_ = byte & 0x07;
            need_ = 3;
            min_ = 0x10000;
        } else {
            return Step::kInvalid;  // stray continuation, C0, C1, F5-FF
        }
        return Step::kNeedMore;
    }
    if ((byte & 0xC0) != 0x80) {
        // With need_ cleared, the same byte fed again is judged as a first byte. kBroken therefore
        // cannot come twice in a row, which callers that repeat the byte rely on to make progress.
        need_ = 0;
        return Step::kBroken;
    }
    value_ = (value_ << 6) | (byte & 0x3F);
    if (--need_ > 0) return Step::kNeedMore;
    // Checked only when complete: E0 81 81 collects 0x41, below the 0x800 that three bytes must
    // reach, so this overlong 'A' is refused. need_ is already 0, ready for the next character.
    if (value_ < min_ || (value_ >= 0xD800 && value_ <= 0xDFFF) || value_ > 0x10FFFF) return Step::kInvalid;
    cp = value_;
    return Step::kChar;
}

std::string utf8FromCp437(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size());
    for (char c : cp437) appendUtf8(out, cp437ToUnicode(static_cast<uint8_t>(c)));
    return out;
}

// A character still incomplete at the end of the input is dropped along with the decoder.
std::string cp437FromUtf8(std::string_view utf8) {
    std::string out;
    Utf8Decoder decoder;
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        switch (decoder.feed(static_cast<uint8_t>(utf8[i]), cp)) {
        case Utf8Decoder::Step::kChar:
            if (auto b = unicodeToCp437(cp)) out += static_cast<char>(*b);
            ++i;
            break;
        case Utf8Decoder::Step::kBroken:
            // i stays put: in C3 41 the 41 breaks off the C3, and the second round returns it as
            // 'A'.
            break;  // the same byte starts afresh
        case Utf8Decoder::Step::kNeedMore:
        case Utf8Decoder::Step::kInvalid:
            ++i;
            break;
        }
    }
    return out;
}

}  // namespace plat
