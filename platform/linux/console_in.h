// The console's keys, one PC key byte per call, read the way a DOS program
// reads them: no echo, no line editing, no break key, extended keys as 0x00 or
// 0xE0 followed by the key code.
//
// On a terminal the fd is switched to a raw mode, with the terminal's
// bracketed paste on, for as long as the object lives (or until restore()), and
// terminal key sequences are decoded.  Any other fd (a pipe, a file) gives its
// bytes as the keys, one byte each, unchanged.
//
// The terminal's mode is the run's, not the object's: once giveTerminalBack()
// has run, no raw mode comes back for the rest of the process, whatever is
// made or continued afterwards.
#ifndef ZADEVAZAD_PLATFORM_LINUX_CONSOLE_IN_H
#define ZADEVAZAD_PLATFORM_LINUX_CONSOLE_IN_H

#include <termios.h>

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
    termios saved_{};
    KeyDecoder decoder_;
    std::string keys_;    // decoded, not yet returned
    std::string pasted_;  // beside keys_, byte for byte: 1 where it was pasted
    size_t nextKey_ = 0;
    bool lastPasted_ = false;
};

// The end of the run, on whichever thread ends it: puts the terminal that a
// ConsoleIn switched back into its saved mode, bracketed paste off, exactly
// once.  From then on a ConsoleIn leaves the terminal as it is and a
// continue after a job-control stop switches nothing.  Never waits on the
// terminal: a terminal whose output is stopped does not get the paste switch.
void giveTerminalBack() noexcept;

// For job control, from the thread that takes the stop and continue signals
// (not from a signal handler: they serialise with the program's thread).
// Before the process stops, the terminal gets its saved mode back, as it
// would at the end; when the process goes on, the raw mode and bracketed
// paste come back, provided that it is in the terminal's foreground (in the
// background the terminal is the shell's; reading it stops the process again
// and the next continue in the foreground sets the mode).  Both do nothing
// when no terminal is switched, after restore() or after giveTerminalBack().
void suspendConsoleMode() noexcept;
void resumeConsoleMode() noexcept;

}  // namespace plat

#endif
