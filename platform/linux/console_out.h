// The console's text output.  The program's texts are code page 437.  Under a
// UTF-8 locale they go out as UTF-8.  Under any other locale a pipe or a file
// gets them byte for byte, as the program wrote them, and a terminal the same
// except for the bytes 0x80-0x9F (see eightBitFromCp437): the convention of
// the system's own tools, which make names harmless for a terminal only.
#ifndef ZADEVAZAD_PLATFORM_LINUX_CONSOLE_OUT_H
#define ZADEVAZAD_PLATFORM_LINUX_CONSOLE_OUT_H

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/non_blocking_sink.h"
#include "base/locale_charset.h"

namespace plat {

using sim::localeIsUtf8;
using sim::NonBlockingSink;

// Code page 437 text for a locale that is not UTF-8, byte for byte except
// 0x80-0x9F: letters on the PC, but C1 control codes to an 8-bit terminal
// (0x9B is CSI there, the start of a command sequence) and in every ISO 8859
// character set.  No such terminal shows them as the PC does, so none gets
// them raw: the German umlauts among them are spelt as German does without
// them (0x81 u-umlaut is "ue", as the program's other texts write
// "loeschen"), every other one shows as its code, "\x9B".  This holds for
// the program's texts and for bytes from the display alike, since this layer
// cannot tell them apart.
std::string eightBitFromCp437(std::string_view cp437);

// Bytes that came from the display, made harmless for the terminal: control
// bytes 0x00-0x1F and 0x7F become caret notation (ESC is "^[", DEL "^?"), which
// reads the same in every locale.  Everything else is kept; the result is CP437
// text like the input.
std::string visibleBytes(std::string_view cp437);

// The console's text on its way to `fd`.  A terminal gets it at once, in
// the program's own pieces; anything else in blocks of the buffer's size, and
// whatever is buffered when the program asks (PlatFlush, and before it waits
// for a key).  No write waits on the fd unseen: a wait for room ends when one
// of the caller's wake fds becomes readable (a break asked for, a key
// typed), and the text not yet written stays buffered for the next try.
class ConsoleOut {
public:
    using Clock = std::chrono::steady_clock;
    enum class Encoding {
        kUtf8,      // the characters as UTF-8
        kEightBit,  // for a terminal of an 8-bit locale: eightBitFromCp437
        kCp437,     // the bytes as they are
    };
    enum class Buffering { kNone, kFull };
    static constexpr size_t kDefaultBufferSize = 8192;

    ConsoleOut(int fd, Encoding encoding, Buffering buffering, size_t bufferSize = kDefaultBufferSize);
    // For standard output and the like: unbuffered on a terminal, fully
    // buffered otherwise; UTF-8 when the locale says so, otherwise the
    // harmless form on a terminal and the bytes themselves elsewhere.
    static ConsoleOut forFd(int fd);
    static Encoding encodingFor(int fd);
    static Buffering bufferingFor(int fd);

    ConsoleOut(const ConsoleOut&) = delete;
    ConsoleOut& operator=(const ConsoleOut&) = delete;
    ~ConsoleOut();  // flushes, waiting for as long as the fd takes

    // Takes CP437 text; writes out what is due, waiting for room until one of
    // `wakeFds` is readable.  False when the fd refused text: that text is
    // lost (error(), lost()), the next call tries afresh.
    bool write(std::string_view cp437, std::span<const int> wakeFds = {});
    // Writes what is buffered, waiting for room until one of `wakeFds` is
    // readable.  False when the fd refused it.
    bool flush(std::span<const int> wakeFds = {});
    // For an end that must not wait on the fd: from now on no wait for room
    // goes past `deadline`, and what has not gone out by then is dropped.
    void limitWaitsTo(Clock::time_point deadline) { deadline_ = deadline; }

    // `cp437` as this output's encoding gives it.
    static std::string encode(Encoding encoding, std::string_view cp437);

    // Bytes taken and not yet written.
    size_t pending() const { return buffer_.size(); }
    // The errno of the first write that the fd refused (0: none), how many
    // bytes never went out (refused or dropped), and whether a deadline
    // dropped any.
    int error() const { return error_; }
    size_t lost() const { return lost_; }
    bool droppedAtDeadline() const { return droppedAtDeadline_; }

    Encoding encoding() const { return encoding_; }
    Buffering buffering() const { return buffering_; }

private:
    NonBlockingSink sink_;
    Encoding encoding_;
    Buffering buffering_;
    size_t capacity_;
    std::string buffer_;  // already in the output encoding
    Clock::time_point deadline_ = Clock::time_point::max();
    int error_ = 0;
    size_t lost_ = 0;
    bool droppedAtDeadline_ = false;
};

}  // namespace plat

#endif
