// The program's run on Linux: the simulated PC with the far ends that the
// environment names, the console's terminal, and every way out (F10, end of
// input, SIGINT, SIGTERM, SIGHUP, SIGQUIT) leaving the terminal as it was and
// the port released.  A job-control stop gives the terminal back for as long
// as it lasts.
#ifndef ZADEVAZAD_PLATFORM_LINUX_SESSION_H
#define ZADEVAZAD_PLATFORM_LINUX_SESSION_H

#include <atomic>
#include <memory>
#include <mutex>

#include "platform.h"
#include "platform/linux/console_in.h"
#include "platform/linux/console_out.h"

namespace sim {
class Pc;
class RealTimePc;
}

namespace plat {

class Session {
public:
    static Session& instance();

    int readKey();
    void write(std::string_view cp437);
    void flush();
    void setBreakHook(PlatBreakHook hook);

    // Builds and starts the PC on the calling thread, which becomes the
    // program's (the one that interrupts enter).
    sim::Pc* startMachine();

    [[noreturn]] void endOnSignal(int sig);
    ~Session();

private:
    Session();
    void closeConsole();

    std::mutex outMu_;
    std::unique_ptr<ConsoleOut> out_;
    std::unique_ptr<ConsoleIn> in_;
    std::unique_ptr<sim::RealTimePc> pc_;
    std::atomic<PlatBreakHook> breakHook_{nullptr};
};

}  // namespace plat

#endif
