#include "platform/linux/console_door.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/break_point.h"
#include "platform/linux/console_out.h"
#include "platform/linux/key_reader.h"
#include "base/notice_sink.h"
#include "base/printf_text.h"
#include "platform/linux/run_machine.h"
#include "base/standard_descriptors.h"
#include "platform/linux/terminal.h"

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

// The console of the run.  Made on first use and never destroyed: the end of
// the run may come on another thread while the program's thread is still
// inside it, and the process ends with _exit.
struct Console {
    std::mutex inMu;  // made by the program's thread, stopped by whichever ends the run
    std::unique_ptr<KeyReader> in;
    std::mutex outMu;  // the program's thread, or the end instead of it
    std::unique_ptr<ConsoleOut> out;
    std::optional<Clock::time_point> endBy;  // under outMu: once the end bounds the output
    std::atomic<PlatBreakHook> breakHook{nullptr};

    KeyReader& input() {
        std::lock_guard lock(inMu);
        if (!in) in = std::make_unique<KeyReader>(STDIN_FILENO, localeIsUtf8(), sim::notices(), wakeRunMachine);
        return *in;
    }
    // With outMu held.  A standard output that was closed at the start
    // refuses every text, as a closed descriptor does.
    ConsoleOut& output() {
        if (!out) {
            const int fd = sim::standardOutputWasClosed() ? -1 : STDOUT_FILENO;
            out = std::make_unique<ConsoleOut>(fd, ConsoleOut::encodingFor(fd), ConsoleOut::bufferingFor(fd));
            if (endBy) out->limitWaitsTo(*endBy);
        }
        return *out;
    }
};

Console& console() {
    static Console* const console = new Console;
    return *console;
}

// What a wait of the running program on its output ends on besides room.
const int* breakOnly() {
    static const int fds[1] = {breakWakeFd()};
    return fds;
}

void write(std::string_view cp437) {
    Console& c = console();
    std::lock_guard lock(c.outMu);
    c.output().write(cp437, {breakOnly(), 1});
}

bool outputWaits(Console& c) {
    std::lock_guard lock(c.outMu);
    return c.out && c.out->pending() > 0;
}

// Writes what is buffered until it is out, a key comes or a break is asked.
void showOutput(Console& c, const KeyReader& in) {
    const int wakes[2] = {breakWakeFd(), in.readyFd()};
    std::lock_guard lock(c.outMu);
    if (c.out) c.out->flush(wakes);
}

}  // namespace

PlatBreakHook takeBreakHook() { return console().breakHook.exchange(nullptr); }

void endConsoleInput() {
    Console& c = console();
    std::lock_guard lock(c.inMu);
    if (!c.in) return;  // never read: what is typed ahead is the shell's
    c.in->stop();
    discardUnreadInput();
}

void boundConsoleOutput() {
    Console& c = console();
    std::lock_guard lock(c.outMu);
    if (c.endBy) return;
    c.endBy = Clock::now() + kEndOutputBound;
    if (c.out) c.out->limitWaitsTo(*c.endBy);
}

void finishConsoleOutput() {
    Console& c = console();
    std::unique_lock lock(c.outMu, std::try_to_lock);
    if (!lock.owns_lock() || !c.out) return;
    c.out->limitWaitsTo(c.endBy.value_or(Clock::now() + kEndOutputBound));
    c.out->flush();
}

std::string consoleOutputLoss() {
    Console& c = console();
    std::unique_lock lock(c.outMu, std::try_to_lock);
    if (!lock.owns_lock() || !c.out || c.out->lost() == 0) return "";
    const std::string lost = std::to_string(c.out->lost()) + " bytes lost";
    std::string why;
    if (sim::standardOutputWasClosed())
        why = "it was closed when the program started";
    else if (c.out->error() != 0)
        why = std::strerror(c.out->error());
    else
        why = "it did not take everything within " + std::to_string(kEndOutputBound.count()) + " ms at the end";
    return "standard output could not be written: " + why + " (" + lost + ")";
}

}  // namespace plat

int16_t PlatGetKey(void) {
    plat::Console& c = plat::console();
    for (;;) {
        plat::breakPoint();
        plat::KeyReader& in = c.input();
        // What was printed goes out before the program waits for a key; a
        // key at hand comes first, so that a burst of keys costs one write.
        // The mark of a new key is cleared before the look for one: a key
        // that comes after the look then ends the wait for room.
        const bool outputWaits = plat::outputWaits(c);
        if (outputWaits) in.clearReady();
        int key = in.tryTakeKey();
        if (key == plat::KeyReader::kNoKey && outputWaits) {
            plat::showOutput(c, in);
            continue;
        }
        if (key == plat::KeyReader::kNoKey) {
            // Waiting for a key is the PC's HLT too: the line goes on, and
            // this thread may keep it, until an interrupt, a key or a break
            // wakes it.  Without a machine, the wait is on the input itself.
            if (plat::idleRunMachineUntilWoken()) continue;
            key = in.takeKey(plat::breakWakeFd());
        }
        if (key == plat::ConsoleIn::kWoken) continue;  // a break was asked: the break point takes it
        return key < 0 ? int16_t(PLAT_KEY_END) : int16_t(key);
    }
}

int PlatPrintf(const char* fmt, ...) {
    plat::breakPoint();
    va_list args;
    va_start(args, fmt);
    const std::string text = sim::vprintfText(fmt, args);
    va_end(args);
    plat::write(text);
    plat::breakPoint();  // a break that called the write away is taken now
    return int(text.size());
}

void PlatFlush(void) {
    plat::breakPoint();
    {
        plat::Console& c = plat::console();
        std::lock_guard lock(c.outMu);
        if (c.out) c.out->flush({plat::breakOnly(), 1});
    }
    plat::breakPoint();
}

int PlatNotice(const char* fmt, ...) {
    // Standard output first: where the two meet (2>&1) they keep their order.
    PlatFlush();
    va_list args;
    va_start(args, fmt);
    const std::string text = sim::vprintfText(fmt, args);
    va_end(args);
    const auto encoding = plat::ConsoleOut::encodingFor(STDERR_FILENO);
    sim::notices().say(plat::ConsoleOut::encode(encoding, text));
    return int(text.size());
}

void PlatOnBreak(PlatBreakHook hook) { plat::console().breakHook.store(hook); }
