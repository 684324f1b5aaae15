// Runs the built console as a user would: keys on standard input, the
// display at the end of a TCP line that the test itself serves.
#ifndef ZADEVAZAD_TESTS_CONSOLE_PROGRAM_RUNNER_H
#define ZADEVAZAD_TESTS_CONSOLE_PROGRAM_RUNNER_H

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace console_test {

// A TCP socket listening on 127.0.0.1, at a port of the system's choice,
// which goes to `port`.
int listenOnLoopback(int& port);

// A TCP peer in the display's place: records what arrives and may answer.
class DisplayPeer {
public:
    // `respond` sees everything received so far and returns bytes to send.
    explicit DisplayPeer(std::function<std::string(const std::string&)> respond = nullptr);
    ~DisplayPeer();
    int port() const { return port_; }
    std::string received();
    // Waits (bounded) until `count` bytes have arrived.
    bool waitFor(size_t count, std::chrono::milliseconds limit);

private:
    void serve();
    int listenFd_ = -1;
    int port_ = 0;
    std::mutex mu_;
    std::string received_;
    bool stop_ = false;
    std::function<std::string(const std::string&)> respond_;
    std::thread thread_;
};

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
    bool timedOut = false;
    // From the signal to the end of the output (the program's exit).
    std::chrono::steady_clock::duration afterSignal{};
};

// Starts the program with `args` and the extra environment `env`, feeds
// `keys` on standard input and closes it (or keeps it open for
// `keepInputOpen`), optionally sends `signal` after `signalAfter`, and waits
// at most `limit` for the end.
struct RunSpec {
    std::vector<std::string> args, env;
    std::string keys;
    std::chrono::milliseconds limit{10000};
    std::chrono::milliseconds keepInputOpen{0};
    int signal = 0;
    std::chrono::milliseconds signalAfter{0};
    // And not before standard error holds this (a far end named on opening).
    std::string signalOnceErrHas;
    // Another program than the console.
    std::string program;
    // And not before standard output holds this.
    std::string signalOnceOutHas;
    // Called just before the signal is sent.
    std::function<void()> onSignal;
    // Standard input closed instead of a pipe.
    bool closedInput = false;
    // Standard output appended to this file instead of a pipe (out stays empty).
    std::string outputFile;
    // Standard output closed instead (out stays empty).
    bool closedOutput = false;
};
RunResult runProgram(const RunSpec& how);
inline RunResult runProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
                            const std::string& keys, std::chrono::milliseconds limit,
                            std::chrono::milliseconds keepInputOpen = std::chrono::milliseconds(0)) {
    RunSpec how;
    how.args = args;
    how.env = env;
    how.keys = keys;
    how.limit = limit;
    how.keepInputOpen = keepInputOpen;
    return runProgram(how);
}

}  // namespace console_test

#endif
