/*
 * Builds indented JSON by appending to one string, with a stack of flags, one per open object or
 * array, that tells whether a comma is due. key(), open() and the value methods call beforeValue()
 * first, which places the comma, line break and indentation unless a key has just been written.
 * Texts and names go through jsonString(), which escapes them and replaces malformed UTF-8 by the
 * same sequence check that isUtf8() uses. Calls must pair: a key is followed by one value, and
 * each close has its open.
 */
#include "tools/kelvo-check/json_writer.h"

#include <cstdio>

namespace kelvo_check {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at the start of `rest`, or 0.
std::size_t utf8Length(std::string_view rest) {
    const auto at = [&rest](std::size_t i) { return uint8_t(rest[i]); };
    const uint8_t lead = at(0);
    std::size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;  // the second byte's range
    // C0 and C1 are no leads here: they could only spell ASCII in two bytes.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // A narrower second byte refuses overlong forms: E0 80 80 would be U+0000 in three bytes.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        // F4 90 would already lie past U+10FFFF, the last code point.
        if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0 || rest.size() < length) return 0;
    if (at(1) < low || at(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (at(i) < 0x80 || at(i) > 0xBF) return 0;
    return length;
}

}  // namespace

bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (uint8_t(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = utf8Length(text.substr(i));
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = uint8_t(text[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8Length(text.substr(i));
            if (length == 0) {
                out += kReplacement;
                // Only one byte is skipped, so valid text right after a broken sequence survives:
                // E2 followed by "A" gives U+FFFD and then "A".
                ++i;
            } else {
                out += text.substr(i, length);
                i += length;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += char(c);
            }
        }
        ++i;
    }
    return out + "\"";
}

void JsonWriter::newline() {
    out_ += '\n';
    out_.append(2 * empty_.size(), ' ');
}

void JsonWriter::beforeValue() {
    // The value after a key stays on the key's line; its comma and indentation were placed when
    // the key was written.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (empty_.empty()) return;
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
    newline();
}

JsonWriter& JsonWriter::key(std::string_view name) {
    beforeValue();
    out_ += jsonString(name) + ": ";
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::open(char bracket) {
    beforeValue();
    out_ += bracket;
    empty_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
    const bool wasEmpty = empty_.back();
    empty_.pop_back();
    // The flag is popped first, so the bracket lines up with the parent's indentation; an empty
    // object stays "{}" on one line.
    if (!wasEmpty) newline();
    out_ += bracket;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    beforeValue();
    out_ += jsonString(text);
    return *this;
}

JsonWriter& JsonWriter::number(int64_t n) {
    beforeValue();
    out_ += std::to_string(n);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool truth) {
    beforeValue();
    out_ += truth ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    beforeValue();
    out_ += "null";
    return *this;
}

}  // namespace kelvo_check
