#include "platform/linux/console_out.h"

#include <cerrno>
#include <cstdint>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include "platform/linux/cp437.h"

namespace plat {
namespace {

// Interrupts of the simulated PC arrive as signals, so EINTR and short writes
// are ordinary here.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

bool localeIsUtf8() {
    // newlocale resolves "" from the environment just as setlocale does, but
    // without changing the locale that the rest of the process runs in.
    locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return false;  // as setlocale would: the C locale stays
    const char* codeset = ::nl_langinfo_l(CODESET, locale);
    const bool utf8 = codeset && (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "UTF8") == 0);
    ::freelocale(locale);
    return utf8;
}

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
            out += static_cast<char>(b ^ 0x40);
        } else {
            out += c;
        }
    }
    return out;
}

ConsoleOut::ConsoleOut(int fd, Encoding encoding, Buffering buffering, size_t bufferSize)
    : fd_(fd), encoding_(encoding), buffering_(buffering), capacity_(bufferSize > 0 ? bufferSize : 1) {}

ConsoleOut ConsoleOut::forFd(int fd) {
    return ConsoleOut(fd, localeIsUtf8() ? Encoding::kUtf8 : Encoding::kEightBit,
                      ::isatty(fd) ? Buffering::kNone : Buffering::kFull);
}

ConsoleOut::~ConsoleOut() { flush(); }

bool ConsoleOut::write(std::string_view cp437) {
    const std::string transcoded = encoding_ == Encoding::kUtf8 ? utf8FromCp437(cp437) : eightBitFromCp437(cp437);
    const std::string_view bytes = transcoded;
    if (buffering_ == Buffering::kNone) return writeAll(fd_, bytes);

    bool ok = true;
    if (buffer_.size() + bytes.size() > capacity_) ok = flush();
    if (bytes.size() >= capacity_) return writeAll(fd_, bytes) && ok;
    buffer_ += bytes;
    if (buffer_.size() == capacity_) ok = flush() && ok;
    return ok;
}

bool ConsoleOut::flush() {
    if (buffer_.empty()) return true;
    const bool ok = writeAll(fd_, buffer_);
    buffer_.clear();
    return ok;
}

}  // namespace plat
