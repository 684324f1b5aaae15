#include "platform/linux/console_out.h"

#include <unistd.h>

#include <cstdint>

#include "platform/linux/cp437.h"

namespace plat {

std::string eightBitFromCp437(std::string_view cp437) {
    // Indexed by byte - 0x80; null where the byte shows as its code.
    static constexpr const char* kSpelt[32] = {
        nullptr, "ue",    nullptr, nullptr, "ae",    nullptr, nullptr, nullptr,  // 0x80 Ç ü é â ä à å ç
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "Ae",    nullptr,  // 0x88 ê ë è ï î ì Ä Å
        nullptr, nullptr, nullptr, nullptr, "oe",    nullptr, nullptr, nullptr,  // 0x90 É æ Æ ô ö ò û ù
        nullptr, "Oe",    "Ue",    nullptr, nullptr, nullptr, nullptr, nullptr,  // 0x98 ÿ Ö Ü ¢ £ ¥ ₧ ƒ
    };
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(cp437.size());
    for (char c : cp437) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x80 || b > 0x9F) {
            out += c;
        } else if (const char* spelt = kSpelt[b - 0x80]) {
            out += spelt;
        } else {
            // 0x9B has index 0x1B, a null entry, so its two nibbles are written as the digits 9
            // and B. One byte thus becomes four, beyond what was reserved; the string simply
            // grows.
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

std::string visibleBytes(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size());
    for (char c : cp437) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x20 || b == 0x7F) {
            out += '^';
            // Flipping bit 6 serves both cases: 0x1B becomes 0x5B, '[', and 0x7F becomes 0x3F,
            // '?'.
            out += static_cast<char>(b ^ 0x40);
        } else {
            out += c;
        }
    }
    return out;
}

ConsoleOut::ConsoleOut(int fd, Encoding encoding, Buffering buffering, size_t bufferSize)
    : sink_(fd), encoding_(encoding), buffering_(buffering), capacity_(bufferSize > 0 ? bufferSize : 1) {}

ConsoleOut ConsoleOut::forFd(int fd) { return ConsoleOut(fd, encodingFor(fd), bufferingFor(fd)); }

ConsoleOut::Encoding ConsoleOut::encodingFor(int fd) {
    if (localeIsUtf8()) return Encoding::kUtf8;
    return ::isatty(fd) ? Encoding::kEightBit : Encoding::kCp437;
}

ConsoleOut::Buffering ConsoleOut::bufferingFor(int fd) { return ::isatty(fd) ? Buffering::kNone : Buffering::kFull; }

ConsoleOut::~ConsoleOut() { flush(); }

std::string ConsoleOut::encode(Encoding encoding, std::string_view cp437) {
    if (encoding == Encoding::kUtf8) return utf8FromCp437(cp437);
    if (encoding == Encoding::kEightBit) return eightBitFromCp437(cp437);
    return std::string(cp437);
}

bool ConsoleOut::write(std::string_view cp437, std::span<const int> wakeFds) {
    std::string transcoded;
    if (encoding_ != Encoding::kCp437) transcoded = encode(encoding_, cp437);
    const std::string_view bytes = encoding_ == Encoding::kCp437 ? cp437 : std::string_view(transcoded);
    if (buffering_ == Buffering::kNone) {
        buffer_ += bytes;
        return flush(wakeFds);
    }
    // A text that does not fit sends what came before it out first, so that
    // a block ends where one of the program's texts ends.
    bool ok = true;
    if (buffer_.size() + bytes.size() > capacity_) ok = flush(wakeFds);
    buffer_ += bytes;
    if (buffer_.size() >= capacity_) ok = flush(wakeFds) && ok;
    return ok;
}

bool ConsoleOut::flush(std::span<const int> wakeFds) {
    if (buffer_.empty()) return true;
    const NonBlockingSink::Result result = sink_.write(buffer_, wakeFds, deadline_);
    buffer_.erase(0, result.written);
    using Outcome = NonBlockingSink::Outcome;
    if (result.outcome == Outcome::kAll || result.outcome == Outcome::kWoken) return true;
    if (result.outcome == Outcome::kTimedOut) droppedAtDeadline_ = true;
    if (result.outcome == Outcome::kRefused && error_ == 0) error_ = result.error;
    lost_ += buffer_.size();
    buffer_.clear();
    return false;
}

}  // namespace plat
