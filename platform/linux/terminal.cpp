#include "platform/linux/terminal.h"

#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/linux/key_decoder.h"
#include "base/non_blocking_sink.h"

namespace plat {
namespace {

using sim::NonBlockingSink;

// A control string waits this long at most for a terminal that another
// writer holds; one whose output is stopped only misses it.
constexpr auto kControlBound = std::chrono::milliseconds(100);

// The terminal as an owner holds it.
struct Held {
    const void* owner = nullptr;
    int fd = -1;
    termios saved{};
    termios raw{};
};

std::mutex gSwitch;        // orders every switch; nothing under it waits long
Held gHeld;                // under gSwitch
bool gGivenBack = false;   // under gSwitch
int gInputFd = -1;         // under gSwitch: the terminal the console reads

// The control strings' way to the terminal, made for the first terminal
// taken and never destroyed with the program (the end of the run may come
// after static objects are gone).  Only another terminal (a test's next
// pty) replaces it, and the one it replaces is deleted only once no signal
// handler is inside it (gControlUsers).
NonBlockingSink* gControl = nullptr;  // under gSwitch
dev_t gControlFor = 0;                // under gSwitch

// What restoreTerminalNow() needs, readable in a signal handler: the saved
// mode is written while gSavedFd is -1 and published with it.  A handler
// counts itself in gControlUsers before it takes gControlForSignal and out
// once it is done with the sink, so that whoever replaces the sink sees it
// there.
termios gSavedForSignal{};
std::atomic<int> gSavedFd{-1};
std::atomic<const NonBlockingSink*> gControlForSignal{nullptr};
std::atomic<int> gControlUsers{0};
// Set just before the raw mode is, cleared once the saved mode is back.
std::atomic<bool> gRawOn{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<const NonBlockingSink*>::is_always_lock_free,
              "read in a signal handler");

// With gSwitch held.
void writeControl(std::string_view control) noexcept {
    if (gControl) gControl->write(control, {}, NonBlockingSink::Clock::now() + kControlBound);
}

// With gSwitch held: a way for the control strings to `fd`'s terminal.
void makeControlFor(int fd) {
    struct stat st{};
    const dev_t terminal = ::fstat(fd, &st) == 0 ? st.st_rdev : 0;
    if (gControl && gControlFor == terminal) return;
    gControlForSignal.store(nullptr);
    // A handler that took the old sink before it was withdrawn is still
    // writing through it: one non-blocking write, then it counts itself out.
    while (gControlUsers.load() != 0) std::this_thread::yield();
    delete gControl;
    gControl = new NonBlockingSink(fd);
    gControlFor = terminal;
    gControlForSignal.store(gControl);
}

// With gSwitch held and the terminal held: the raw mode, paste marked.
bool setRawMode() noexcept {
    gRawOn.store(true);
    if (::tcsetattr(gHeld.fd, TCSANOW, &gHeld.raw) != 0) {
        gRawOn.store(false);
        return false;
    }
    writeControl(kBracketedPasteOn);
    return true;
}

// With gSwitch held and the terminal held: the saved mode, paste unmarked.
void setSavedMode() noexcept {
    writeControl(kBracketedPasteOff);
    ::tcsetattr(gHeld.fd, TCSANOW, &gHeld.saved);
    gRawOn.store(false);
}

// With gSwitch held: the saved mode back, and the terminal held by no one.
void putSavedModeBack() noexcept {
    if (!gHeld.owner) return;
    setSavedMode();
    gHeld = Held{};
}

termios rawFrom(const termios& saved) {
    termios raw = saved;
    // Keys arrive one by one and unchanged: Ctrl+C, Ctrl+S, Ctrl+V and CR are
    // keys like any other for the program.
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT | PARMRK);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // OPOST stays, so that "\n" still returns the carriage.
    return raw;
}

bool inForeground(int fd) noexcept { return ::tcgetpgrp(fd) == ::getpgrp(); }

void suspendConsoleMode() noexcept {
    std::lock_guard lock(gSwitch);
    if (gHeld.owner) setSavedMode();
}

}  // namespace

bool takeTerminal(int fd, const void* owner) {
    termios saved{};
    if (!::isatty(fd) || ::tcgetattr(fd, &saved) != 0) return false;

    std::lock_guard lock(gSwitch);
    if (gGivenBack) return false;  // the run is ending: the terminal stays as it is
    gInputFd = fd;
    if (gHeld.owner) {
        saved = gHeld.saved;
        gHeld = Held{};
    }
    gSavedFd.store(-1);
    gSavedForSignal = saved;
    gSavedFd.store(fd);
    makeControlFor(fd);
    gHeld = {owner, fd, saved, rawFrom(saved)};
    if (setRawMode()) return true;
    gHeld = Held{};
    return false;
}

void releaseTerminal(const void* owner) noexcept {
    std::lock_guard lock(gSwitch);
    if (gHeld.owner == owner) putSavedModeBack();
}

void giveTerminalBack() noexcept {
    std::lock_guard lock(gSwitch);
    if (gGivenBack) return;
    gGivenBack = true;
    putSavedModeBack();
}

void discardUnreadInput() noexcept {
    int fd;
    {
        std::lock_guard lock(gSwitch);
        fd = gInputFd;
    }
    if (fd >= 0 && inForeground(fd)) ::tcflush(fd, TCIFLUSH);
}

void stopForJobControl() noexcept {
    suspendConsoleMode();
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    // The stop itself is the signal's own default action, taken on this
    // thread alone; where the kernel drops it (an orphaned process group,
    // which nobody could continue) the program simply goes on.
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    ::raise(SIGTSTP);  // returns once continued
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    resumeConsoleMode();
}

void resumeConsoleMode() noexcept {
    std::lock_guard lock(gSwitch);
    if (!gHeld.owner || gGivenBack) return;
    if (inForeground(gHeld.fd)) setRawMode();
}

void restoreTerminalNow() noexcept {
    const int fd = gSavedFd.load();
    if (fd < 0) return;  // no terminal was ever switched
    if (gRawOn.exchange(false)) {
        gControlUsers.fetch_add(1);
        if (const NonBlockingSink* control = gControlForSignal.load())
            (void)control->writeSome(kBracketedPasteOff.data(), kBracketedPasteOff.size());
        gControlUsers.fetch_sub(1);
        ::tcsetattr(fd, TCSANOW, &gSavedForSignal);
    }
    if (inForeground(fd)) ::tcflush(fd, TCIFLUSH);
}

}  // namespace plat
