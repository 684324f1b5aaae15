/*
 * Sends code page 437 text to a file descriptor in the encoding the receiver can show.
 * ConsoleOut::write() converts first and buffers afterwards, so buffer_ holds finished output
 * bytes that flush() and flushWithin() pass on unchanged. Both empty the buffer even when the fd
 * refuses it, so failed output is not sent twice. Underneath are two ways of writing: writeAll()
 * waits as long as the fd needs, writeWithin() gives up at a deadline.
 */
#include "platform/linux/console_out.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <poll.h>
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
            // A non-blocking fd that is full is waited for without a limit; the result of poll()
            // can be ignored because the next write() reports any lasting error.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

bool writeWithin(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so interrupts and partial writes all use up the same limit
    // instead of restarting it.
    const auto deadline = Clock::now() + limit;
    while (!bytes.empty()) {
        // Rounded up: with 0.4 ms left poll() gets 1, where truncation to 0 would give up early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLOUT, 0};
        const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        // Covers the expired limit, a failed poll(), and an fd that reports only an error or
        // hangup.
        if (ready <= 0 || !(p.revents & POLLOUT)) return false;
        // A pipe that polls writable has room for PIPE_BUF bytes at least, so
        // a piece of that size never blocks.
        const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), size_t(PIPE_BUF)));
        if (n > 0)
            bytes.remove_prefix(static_cast<size_t>(n));
        else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
    }
    return true;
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
    : fd_(fd), encoding_(encoding), buffering_(buffering), capacity_(bufferSize > 0 ? bufferSize : 1) {}

ConsoleOut ConsoleOut::forFd(int fd) { return ConsoleOut(fd, encodingFor(fd), bufferingFor(fd)); }

ConsoleOut::Encoding ConsoleOut::encodingFor(int fd) {
    if (localeIsUtf8()) return Encoding::kUtf8;
    return ::isatty(fd) ? Encoding::kEightBit : Encoding::kCp437;
}

ConsoleOut::Buffering ConsoleOut::bufferingFor(int fd) { return ::isatty(fd) ? Buffering::kNone : Buffering::kFull; }

ConsoleOut::~ConsoleOut() { flush(); }

bool ConsoleOut::write(std::string_view cp437) {
    std::string transcoded;
    if (encoding_ == Encoding::kUtf8)
        transcoded = utf8FromCp437(cp437);
    else if (encoding_ == Encoding::kEightBit)
        transcoded = eightBitFromCp437(cp437);
    // The view may point into transcoded, which therefore has to live until the end of the call.
    const std::string_view bytes = encoding_ == Encoding::kCp437 ? cp437 : std::string_view(transcoded);
    if (buffering_ == Buffering::kNone) return writeAll(fd_, bytes);

    bool ok = true;
    // Older text goes out first to keep the order: with a capacity of 8192, 8000 bytes held and
    // 300 new, the 8000 are flushed and the 300 buffered.
    if (buffer_.size() + bytes.size() > capacity_) ok = flush();
    // The buffer is empty here, since anything in it would have exceeded the capacity above. The
    // write comes before ok in the condition, so a failed flush does not hold back the new text.
    if (bytes.size() >= capacity_) return writeAll(fd_, bytes) && ok;
    buffer_ += bytes;
    if (buffer_.size() == capacity_) ok = flush() && ok;
    return ok;
}

bool ConsoleOut::flushWithin(std::chrono::milliseconds limit) {
    const bool all = writeWithin(fd_, buffer_, limit);
    // What was not taken is dropped here, which also leaves the destructor's flush() nothing to
    // wait for.
    buffer_.clear();
    return all;
}

bool ConsoleOut::flush() {
    if (buffer_.empty()) return true;
    const bool ok = writeAll(fd_, buffer_);
    buffer_.clear();
    return ok;
}

}  // namespace plat
