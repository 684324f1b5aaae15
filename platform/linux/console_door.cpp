#include "platform/linux/console_door.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/linux/break_point.h"
#include "platform/linux/console_in.h"
#include "platform/linux/console_out.h"
#include "platform/linux/shutdown.h"

namespace plat {
namespace {

// The console of the run.  Made on first use and never destroyed: the end of
// the run may come on another thread while the program's thread is still
// inside it, and the process ends with _exit or after the end has finished.
struct Console {
    std::unique_ptr<ConsoleIn> in;  // the program's thread only
    std::mutex outMu;               // the program's thread, or the end instead of it
    std::unique_ptr<ConsoleOut> out;
    std::atomic<PlatBreakHook> breakHook{nullptr};

    ConsoleIn& input() {
        if (!in) in = std::make_unique<ConsoleIn>(STDIN_FILENO, localeIsUtf8(), breakWakeFd());
        return *in;
    }
    // With outMu held.
    ConsoleOut& output() {
        if (!out)
            out = std::make_unique<ConsoleOut>(STDOUT_FILENO, ConsoleOut::encodingFor(STDOUT_FILENO),
                                               ConsoleOut::bufferingFor(STDOUT_FILENO));
        return *out;
    }
};

Console& console() {
    static Console* const console = new Console;
    return *console;
}

void write(std::string_view cp437) {
    Console& c = console();
    std::lock_guard lock(c.outMu);
    c.output().write(cp437);
}

}  // namespace

PlatBreakHook takeBreakHook() { return console().breakHook.exchange(nullptr); }

void flushConsoleOutput() {
    Console& c = console();
    std::lock_guard lock(c.outMu);
    if (c.out) c.out->flush();
}

void flushConsoleOutputWithin(std::chrono::milliseconds limit) {
    Console& c = console();
    std::unique_lock lock(c.outMu, std::try_to_lock);
    if (lock.owns_lock() && c.out) c.out->flushWithin(limit);
}

}  // namespace plat

int16_t PlatGetKey(void) {
    plat::Console& c = plat::console();
    for (;;) {
        plat::breakPoint();
        const int key = c.input().readKey();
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
