#include "platform/linux/console_door.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/linux/break_point.h"
#include "platform/linux/console_in.h"
#include "platform/linux/key_reader.h"
#include "platform/linux/run_machine.h"
#include "platform/linux/console_out.h"
#include "platform/linux/shutdown.h"

namespace plat {
namespace {

// The console of the run.  Made on first use and never destroyed: the end of
// the run may come on another thread while the program's thread is still
// inside it, and the process ends with _exit or after the end has finished.
struct Console {
    std::mutex inMu;  // made by the program's thread, stopped by whichever ends the run
    std::unique_ptr<KeyReader> in;
    std::mutex outMu;  // the program's thread, or the end instead of it
    std::unique_ptr<ConsoleOut> out;
    int outError = 0;  // errno of the first output that failed
    std::atomic<PlatBreakHook> breakHook{nullptr};

    KeyReader& input() {
        std::lock_guard lock(inMu);
        if (!in) in = std::make_unique<KeyReader>(STDIN_FILENO, localeIsUtf8(), STDERR_FILENO, wakeRunMachine);
        return *in;
    }
    // With outMu held.
    ConsoleOut& output() {
        if (!out)
            out = std::make_unique<ConsoleOut>(STDOUT_FILENO, ConsoleOut::encodingFor(STDOUT_FILENO),
                                               ConsoleOut::bufferingFor(STDOUT_FILENO));
        return *out;
    }
    // With outMu held, after an output call.
    void note(bool written) {
        if (!written && outError == 0) outError = errno != 0 ? errno : EIO;
    }
};

Console& console() {
    static Console* const console = new Console;
    return *console;
}

void write(std::string_view cp437) {
    Console& c = console();
    std::lock_guard lock(c.outMu);
    c.note(c.output().write(cp437));
}

}  // namespace

PlatBreakHook takeBreakHook() { return console().breakHook.exchange(nullptr); }

void flushConsoleOutput() {
    Console& c = console();
    std::lock_guard lock(c.outMu);
    if (c.out) c.note(c.out->flush());
}

void flushConsoleOutputWithin(std::chrono::milliseconds limit) {
    Console& c = console();
    std::unique_lock lock(c.outMu, std::try_to_lock);
    if (lock.owns_lock() && c.out) c.note(c.out->flushWithin(limit));
}

int consoleOutputError() {
    Console& c = console();
    std::unique_lock lock(c.outMu, std::try_to_lock);
    return lock.owns_lock() ? c.outError : 0;
}

void endConsoleInput() {
    Console& c = console();
    std::lock_guard lock(c.inMu);
    if (!c.in) return;  // never read: what is typed ahead is the shell's
    c.in->stop();
    // What the console has not read would go to the shell, which would run
    // a pasted line of it.  Only from the terminal's foreground: in the
    // background the input is another job's.
    if (::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp()) ::tcflush(STDIN_FILENO, TCIFLUSH);
}

}  // namespace plat

int16_t PlatGetKey(void) {
    plat::Console& c = plat::console();
    for (;;) {
        plat::breakPoint();
        int key = c.input().tryTakeKey();
        if (key == plat::KeyReader::kNoKey) {
            // Waiting for a key is the PC's HLT too: the line goes on, and
            // this thread may keep it, until an interrupt, a key or a break
            // wakes it.  Without a machine, the wait is on the input itself.
            if (plat::idleRunMachineUntilWoken()) continue;
            key = c.input().takeKey(plat::breakWakeFd());
        }
        if (key == plat::ConsoleIn::kWoken) continue;  // a break was asked: the break point takes it
        return key < 0 ? int16_t(PLAT_KEY_END) : int16_t(key);
    }
}

int PlatPrintf(const char* fmt, ...) {
    plat::breakPoint();
    char small[512];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    if (n < 0) return n;
    if (size_t(n) < sizeof small) {
        plat::write(std::string_view(small, size_t(n)));
        return n;
    }
    std::string large(size_t(n) + 1, '\0');
    va_start(args, fmt);
    std::vsnprintf(large.data(), large.size(), fmt, args);
    va_end(args);
    large.resize(size_t(n));
    plat::write(large);
    return n;
}

void PlatFlush(void) {
    plat::breakPoint();
    plat::flushConsoleOutput();
}

void PlatOnBreak(PlatBreakHook hook) { plat::console().breakHook.store(hook); }
