#include "platform/linux/console_in.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/wait.h"
#include "platform/linux/terminal.h"

namespace plat {
namespace {

// Waits until the fd or the wake fd is readable, at most `timeout` (negative:
// no limit).  The deadline holds across interrupts, which otherwise could
// keep an Esc pending for as long as they keep coming.  Hang-ups and errors
// count as readable: the read reports them.
enum class Ready { kInput, kWake, kTimeout };
Ready waitReadable(int fd, int wakeFd, std::chrono::milliseconds timeout) {
    const auto deadline = timeout.count() >= 0 ? sim::WaitClock::now() + timeout : sim::kNoDeadline;
    switch (sim::waitReadable(fd, {wakeFd}, deadline)) {
        case sim::Waited::kStopped: return Ready::kWake;
        case sim::Waited::kTimedOut: return Ready::kTimeout;
        default: return Ready::kInput;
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
    termios mode{};
    terminal_ = ::isatty(fd) && ::tcgetattr(fd, &mode) == 0;
    raw_ = terminal_ && takeTerminal(fd, this);
}

ConsoleIn::~ConsoleIn() { restore(); }

void ConsoleIn::restore() {
    if (!raw_) return;
    releaseTerminal(this);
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

}  // namespace plat
