#include "platform/linux/console_in.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <mutex>

namespace plat {
namespace {

// The modes to put back from a signal handler or the job-control thread.
// Written by the program's thread only while the flag is clear; a handler on
// any thread reads it only while the flag is set.
struct SignalRestore {
    int fd;
    termios saved;
    termios raw;
};
SignalRestore gSignalRestore{};
std::atomic<bool> gSignalRestoreSet{false};
const ConsoleIn* gSignalRestoreOwner = nullptr;  // program's thread only
static_assert(std::atomic<bool>::is_always_lock_free, "the signal path must not take a lock");

// Orders the mode switches of the program's thread (raw at the start, the
// saved mode at the end) with those of the job-control thread, so that a stop
// or continue racing the end can never leave the terminal raw.
std::mutex gModeSwitch;

// Terminal control strings are short; a failed write (an fd open for reading
// only) only means that the terminal keeps the mode it had.
void writeControl(int fd, std::string_view control) noexcept {
    while (::write(fd, control.data(), control.size()) < 0 && errno == EINTR) {
    }
}

// Waits for the fd to become readable; the deadline holds across interrupts,
// which otherwise could keep an Esc pending for as long as they keep coming.
bool pollReadable(int fd, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r > 0) return true;  // also hang-up and errors: the read reports them
        if (r == 0) return false;
        if (errno != EINTR) return true;
    }
}

// Reads what is there, at least one byte; 0 at the end of input, -1 on error.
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

ConsoleIn::ConsoleIn(int fd, bool utf8Input, std::chrono::milliseconds escapePause)
    : fd_(fd), escapePause_(escapePause), decoder_(utf8Input) {
    terminal_ = ::isatty(fd) && ::tcgetattr(fd, &saved_) == 0;
    if (!terminal_) return;

    termios raw = saved_;
    // Keys arrive one by one and unchanged: Ctrl+C, Ctrl+S, Ctrl+V and CR are
    // keys like any other for the program.
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT | PARMRK);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // OPOST stays, so that "\n" still returns the carriage.

    // Published before the switch, so a signal right after it finds it.
    std::lock_guard lock(gModeSwitch);
    gSignalRestoreSet.store(false, std::memory_order_release);
    gSignalRestore = {fd, saved_, raw};
    gSignalRestoreOwner = this;
    gSignalRestoreSet.store(true, std::memory_order_release);
    raw_ = ::tcsetattr(fd, TCSANOW, &raw) == 0;
    if (raw_) {
        // Pasted text then comes marked, so that it is never taken for keys.
        writeControl(fd, kBracketedPasteOn);
    } else if (gSignalRestoreOwner == this) {
        gSignalRestoreSet.store(false, std::memory_order_release);
        gSignalRestoreOwner = nullptr;
    }
}

ConsoleIn::~ConsoleIn() { restore(); }

void ConsoleIn::restore() {
    if (!raw_) return;
    std::lock_guard lock(gModeSwitch);
    if (gSignalRestoreOwner == this) {
        gSignalRestoreSet.store(false, std::memory_order_release);
        gSignalRestoreOwner = nullptr;
    }
    writeControl(fd_, kBracketedPasteOff);
    ::tcsetattr(fd_, TCSANOW, &saved_);
    raw_ = false;
}

int ConsoleIn::readKey() {
    while (nextKey_ == keys_.size()) {
        keys_.clear();
        nextKey_ = 0;
        if (ended_ || !fill()) {
            ended_ = true;
            if (keys_.empty()) return -1;
        }
    }
    return static_cast<uint8_t>(keys_[nextKey_++]);
}

bool ConsoleIn::fill() {
    if (terminal_ && decoder_.pending() &&
        !pollReadable(fd_, decoder_.pasting() ? std::max(kPastePause, escapePause_) : escapePause_)) {
        decoder_.timeout(keys_);
        return true;
    }
    char buffer[256];
    const ssize_t n = readSome(fd_, buffer, sizeof buffer);
    if (n <= 0) {
        // A terminal that hangs up reads as EIO: the end, like end of file.
        // An Esc typed just before it still counts.
        decoder_.timeout(keys_);
        return false;
    }
    if (terminal_)
        decoder_.feed(std::string_view(buffer, static_cast<size_t>(n)), keys_);
    else
        keys_.append(buffer, static_cast<size_t>(n));
    return true;
}

void restoreConsoleModeFromSignal() noexcept {
    if (!gSignalRestoreSet.load(std::memory_order_acquire)) return;
    writeControl(gSignalRestore.fd, kBracketedPasteOff);
    ::tcsetattr(gSignalRestore.fd, TCSANOW, &gSignalRestore.saved);
}

void suspendConsoleMode() noexcept {
    std::lock_guard lock(gModeSwitch);
    if (!gSignalRestoreSet.load(std::memory_order_acquire)) return;
    writeControl(gSignalRestore.fd, kBracketedPasteOff);
    ::tcsetattr(gSignalRestore.fd, TCSANOW, &gSignalRestore.saved);
}

void resumeConsoleMode() noexcept {
    std::lock_guard lock(gModeSwitch);
    if (!gSignalRestoreSet.load(std::memory_order_acquire)) return;
    if (::tcgetpgrp(gSignalRestore.fd) != ::getpgrp()) return;
    ::tcsetattr(gSignalRestore.fd, TCSANOW, &gSignalRestore.raw);
    writeControl(gSignalRestore.fd, kBracketedPasteOn);
}

}  // namespace plat
