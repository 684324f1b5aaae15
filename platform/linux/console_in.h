// The console's keys, one PC key byte per call, read the way a DOS program
// reads them: no echo, no line editing, no break key, extended keys as 0x00 or
// 0xE0 followed by the key code.
//
// On a terminal the fd is switched to a raw mode, with the terminal's
// bracketed paste on, for as long as the object lives (or until restore()), and
// terminal key sequences are decoded.  Any other fd (a pipe, a file) gives its
// bytes as the keys, one byte each, unchanged.
//
// The terminal's mode is the run's, not the object's (terminal.h): once the
// end has given the terminal back, no raw mode comes back for the rest of the
// process, whatever is made or continued afterwards.
#ifndef ZADEVAZAD_PLATFORM_LINUX_CONSOLE_IN_H
#define ZADEVAZAD_PLATFORM_LINUX_CONSOLE_IN_H

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/linux/key_decoder.h"

namespace plat {

class ConsoleIn {
public:
    // How long a started escape sequence may wait for its next byte before
    // what came counts on its own (a lone Esc, for one).
    static constexpr std::chrono::milliseconds kEscapePause{50};
    // How long pasted text may pause before the paste counts as over although
    // its end marker has not come: a paste may arrive in several writes.
    static constexpr std::chrono::milliseconds kPastePause{1000};

    // What readKey() gives besides a key byte.
    static constexpr int kEnd = -1;    // the input has ended
    static constexpr int kWoken = -2;  // the wake fd became readable first

    // utf8Input: the terminal sends UTF-8, to be turned into code page 437.
    // wakeFd (an eventfd, or -1): while it is readable, readKey() returns
    // kWoken instead of waiting, so that a reader blocked on the terminal can
    // be called away.
    ConsoleIn(int fd, bool utf8Input, int wakeFd = -1, std::chrono::milliseconds escapePause = kEscapePause);
    ConsoleIn(const ConsoleIn&) = delete;
    ConsoleIn& operator=(const ConsoleIn&) = delete;
    ~ConsoleIn();  // restore()

    // The next key byte, 0-255, blocking; kEnd once the input has ended (end
    // of file, a terminal that hung up, a read error), and from then on;
    // kWoken when the wake fd is readable and no key is at hand.
    int readKey();

    // Whether the key byte that readKey() returned last came from pasted
    // text rather than from a key typed.
    bool lastKeyPasted() const { return lastPasted_; }

    // Gives the terminal back the mode it had, if this object still holds it.
    // Later reads still work, but in that mode.
    void restore();

    bool isTerminal() const { return terminal_; }
    bool rawModeSet() const { return raw_; }

private:
    enum class Fill { kMore, kEnded, kWoken };
    Fill fill();  // reads and decodes more input
    void decode(std::string_view bytes);
    void decodeTimeout();

    int fd_;
    int wakeFd_;
    std::chrono::milliseconds escapePause_;
    bool terminal_ = false;
    bool raw_ = false;
    bool ended_ = false;
    KeyDecoder decoder_;
    std::string keys_;    // decoded, not yet returned
    std::string pasted_;  // beside keys_, byte for byte: 1 where it was pasted
    size_t nextKey_ = 0;
    bool lastPasted_ = false;
};

}  // namespace plat

#endif
