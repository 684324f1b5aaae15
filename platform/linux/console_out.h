// The console's text output.  The program's texts are code page 437.  Under a
// UTF-8 locale they go out as UTF-8.  Under any other locale a pipe or a file
// gets them byte for byte, as the program wrote them, and a terminal the same
// except for the bytes 0x80-0x9F (see eightBitFromCp437): the convention of
// the system's own tools, which make names harmless for a terminal only.
#ifndef ZADEVAZAD_PLATFORM_LINUX_CONSOLE_OUT_H
#define ZADEVAZAD_PLATFORM_LINUX_CONSOLE_OUT_H

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "sim/display/locale_charset.h"

namespace plat {

using sim::display::localeIsUtf8;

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

// Writes `bytes` to `fd` in pieces that it has room for, for at most
// `limit`, never waiting on the fd beyond that: for what an end must not be
// held up by (a notice on standard error, the last output).  False when not
// all of it went out.
bool writeWithin(int fd, std::string_view bytes, std::chrono::milliseconds limit);

class ConsoleOut {
public:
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
    ~ConsoleOut();  // flushes

    // Writes (or buffers) CP437 text.  False when the fd refused it; that text
    // is lost, the next call tries afresh.
    bool write(std::string_view cp437);
    bool flush();
    // For an end that must not wait on the fd: writes what is buffered in
    // pieces that the fd has room for, for at most `limit`; what it has not
    // taken by then is dropped.  False when something was dropped.
    bool flushWithin(std::chrono::milliseconds limit);

    Encoding encoding() const { return encoding_; }
    Buffering buffering() const { return buffering_; }

private:
    int fd_;
    Encoding encoding_;
    Buffering buffering_;
    size_t capacity_;
    std::string buffer_;  // already in the output encoding
};

}  // namespace plat

#endif
