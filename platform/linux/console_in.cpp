#include "platform/linux/console_in.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace plat {
namespace {

// The terminal's modes for the whole run: what to put back at the end or
// before a job-control stop, and what to set again after a continue.  One
// ConsoleIn owns them at a time.
struct TerminalModes {
    int fd = -1;
    // The same terminal opened anew without blocking, for the short control
    // strings: a terminal whose output is stopped (flow control, a pty that
    // nobody reads) must never hold up the end.  -1 where it cannot be opened.
    int controlFd = -1;
    termios saved{};
    termios raw{};
};

// Orders every mode switch: the program's thread (raw at the start, the saved
// mode when an object restores it), the job-control thread and the end.
// Nothing under it waits on the terminal.
std::mutex gModeSwitch;
TerminalModes gModes;                   // valid while gOwner is set
const ConsoleIn* gOwner = nullptr;      // the object whose raw mode is set
bool gGivenBack = false;                // the end has given the terminal back

int openControlFd(int fd) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return ::open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// A terminal control string, written within a bound.  A write that does not
// go through in time (the terminal's output stopped, an fd open for reading
// only) only means that the terminal keeps the paste mode it had.  The
// descriptor of its own refuses at once also while another thread's write to
// the terminal is under way (a far end's notice on standard error), so a
// refusal is tried again until the bound.
void writeControl(const TerminalModes& modes, std::string_view control) noexcept {
    using Clock = std::chrono::steady_clock;
    constexpr auto kBound = std::chrono::milliseconds(100);
    const auto deadline = Clock::now() + kBound;
    const int fd = modes.controlFd >= 0 ? modes.controlFd : modes.fd;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return;
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 10)));
        if (ready < 0 && errno != EINTR) return;
        if (ready <= 0) continue;
        if (!(p.revents & POLLOUT)) return;
        const ssize_t n = ::write(fd, control.data(), control.size());
        if (n >= 0) return;  // short writes of a few bytes do not happen on a terminal with room
        if (errno != EAGAIN && errno != EINTR) return;
        const timespec pause{0, 1000000};  // the other write is short: look again in a moment
        ::nanosleep(&pause, nullptr);
    }
}

// With gModeSwitch held: the saved mode back, and the modes forgotten.
void putSavedModeBack() noexcept {
    if (!gOwner) return;
    writeControl(gModes, kBracketedPasteOff);
    ::tcsetattr(gModes.fd, TCSANOW, &gModes.saved);
    if (gModes.controlFd >= 0) ::close(gModes.controlFd);
    gModes = TerminalModes{};
    gOwner = nullptr;
}

// Waits until the fd or the wake fd is readable, at most `timeout` (negative:
// no limit).  The deadline holds across interrupts, which otherwise could
// keep an Esc pending for as long as they keep coming.  Hang-ups and errors
// count as readable: the read reports them.
enum class Ready { kInput, kWake, kTimeout };
Ready waitReadable(int fd, int wakeFd, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const bool bounded = timeout.count() >= 0;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int wait = -1;
        if (bounded) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return Ready::kTimeout;
            wait = static_cast<int>(left.count());
        }
        pollfd p[2] = {{wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
        const int r = ::poll(p, 2, wait);
        if (r > 0 && p[0].revents) return Ready::kWake;
        if (r > 0) return Ready::kInput;
        if (r == 0) return Ready::kTimeout;
        if (errno != EINTR) return Ready::kInput;
    }
}

// Reads what is there once the fd is readable; 0 at the end of input, -1 on
// error.  A non-blocking fd that turns out to be empty after all waits again.
ssize_t readSome(int fd, char* buffer, size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, -1);
    }
}

}  // namespace

ConsoleIn::ConsoleIn(int fd, bool utf8Input, int wakeFd, std::chrono::milliseconds escapePause)
    : fd_(fd), wakeFd_(wakeFd), escapePause_(escapePause), decoder_(utf8Input) {
    terminal_ = ::isatty(fd) && ::tcgetattr(fd, &saved_) == 0;
    if (!terminal_) return;

    std::lock_guard lock(gModeSwitch);
    if (gGivenBack) return;  // the run is ending: the terminal stays as it is
    if (gOwner) {
        // Another object has the terminal raw: this one takes it over, and
        // what goes back at the end is still the mode from before either.
        saved_ = gModes.saved;
        if (gModes.controlFd >= 0) ::close(gModes.controlFd);
        gModes = TerminalModes{};
        gOwner = nullptr;
    }
    termios raw = saved_;
    // Keys arrive one by one and unchanged: Ctrl+C, Ctrl+S, Ctrl+V and CR are
    // keys like any other for the program.
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT | PARMRK);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // OPOST stays, so that "\n" still returns the carriage.
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) return;
    raw_ = true;
    gModes = {fd, openControlFd(fd), saved_, raw};
    gOwner = this;
    // Pasted text then comes marked, so that it is never taken for keys.
    writeControl(gModes, kBracketedPasteOn);
}

ConsoleIn::~ConsoleIn() { restore(); }

void ConsoleIn::restore() {
    if (!raw_) return;
    std::lock_guard lock(gModeSwitch);
    if (gOwner == this) putSavedModeBack();
    raw_ = false;
}

int ConsoleIn::readKey() {
    while (nextKey_ == keys_.size()) {
        keys_.clear();
        pasted_.clear();
        nextKey_ = 0;
        if (ended_) return kEnd;
        const Fill filled = fill();
        if (filled == Fill::kWoken && keys_.empty()) return kWoken;
        if (filled == Fill::kEnded) {
            ended_ = true;
            if (keys_.empty()) return kEnd;
        }
    }
    lastPasted_ = pasted_[nextKey_] != 0;
    return static_cast<uint8_t>(keys_[nextKey_++]);
}

// Byte by byte, so that each key is known to come from a paste or not: what
// a byte completes inside a paste (its end marker included) is pasted text.
void ConsoleIn::decode(std::string_view bytes) {
    for (char byte : bytes) {
        const bool pasting = decoder_.pasting();
        decoder_.feed(static_cast<uint8_t>(byte), keys_);
        pasted_.resize(keys_.size(), pasting ? 1 : 0);
    }
}

void ConsoleIn::decodeTimeout() {
    const bool pasting = decoder_.pasting();
    decoder_.timeout(keys_);
    pasted_.resize(keys_.size(), pasting ? 1 : 0);
}

ConsoleIn::Fill ConsoleIn::fill() {
    if (terminal_ && decoder_.pending()) {
        const auto pause = decoder_.pasting() ? std::max(kPastePause, escapePause_) : escapePause_;
        const Ready ready = waitReadable(fd_, wakeFd_, pause);
        if (ready == Ready::kWake) return Fill::kWoken;
        if (ready == Ready::kTimeout) {
            decodeTimeout();
            return Fill::kMore;
        }
    } else if (waitReadable(fd_, wakeFd_, std::chrono::milliseconds(-1)) == Ready::kWake) {
        return Fill::kWoken;
    }
    char buffer[256];
    const ssize_t n = readSome(fd_, buffer, sizeof buffer);
    if (n <= 0) {
        // A terminal that hangs up reads as EIO: the end, like end of file.
        // An Esc typed just before it still counts.
        decodeTimeout();
        return Fill::kEnded;
    }
    if (terminal_) {
        decode(std::string_view(buffer, static_cast<size_t>(n)));
    } else {
        keys_.append(buffer, static_cast<size_t>(n));
        pasted_.resize(keys_.size(), 0);
    }
    return Fill::kMore;
}

void giveTerminalBack() noexcept {
    std::lock_guard lock(gModeSwitch);
    if (gGivenBack) return;
    gGivenBack = true;
    putSavedModeBack();
}

void suspendConsoleMode() noexcept {
    std::lock_guard lock(gModeSwitch);
    if (!gOwner) return;
    writeControl(gModes, kBracketedPasteOff);
    ::tcsetattr(gModes.fd, TCSANOW, &gModes.saved);
}

void resumeConsoleMode() noexcept {
    std::lock_guard lock(gModeSwitch);
    if (!gOwner || gGivenBack) return;
    if (::tcgetpgrp(gModes.fd) != ::getpgrp()) return;
    ::tcsetattr(gModes.fd, TCSANOW, &gModes.raw);
    writeControl(gModes, kBracketedPasteOn);
}

}  // namespace plat
