// kelvo-display run as a process of its own, for the tests that see it as a
// client or a terminal would: its standard error read line by line, or its
// standard input, output and error on a pseudo-terminal.
#ifndef ZADEVAZAD_TESTS_TOOLS_KELVO_PROCESS_H
#define ZADEVAZAD_TESTS_TOOLS_KELVO_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kelvo_test {

class KelvoProcess {
public:
    enum class Output { Pipes, Terminal };

    // Starts kelvo-display with `args`, and `settings` ("NAME=value") in the
    // tests' own environment (tests/support/child_environment.h).
    // Terminal: on a new pseudo-terminal of `columns` x `lines` as its
    // controlling terminal.
    KelvoProcess(const std::vector<std::string>& args, Output output, int columns = 120, int lines = 40,
                 const std::vector<std::string>& settings = {});
    ~KelvoProcess();
    KelvoProcess(const KelvoProcess&) = delete;
    KelvoProcess& operator=(const KelvoProcess&) = delete;

    pid_t pid() const { return pid_; }
    int terminal() const { return master_; }

    // Reads standard error (Pipes) or the terminal (Terminal) until `text`
    // has appeared after what earlier calls consumed; false after `limit`.
    bool waitFor(const std::string& text, std::chrono::milliseconds limit);
    // Everything read so far.
    const std::string& output() const { return output_; }

    // The port from the "listening on HOST:PORT" message (Pipes); 0 if none.
    int listeningPort(std::chrono::milliseconds limit = std::chrono::seconds(5));

    // Sends `signal` and waits (bounded) for the end; the wait status, or -1
    // when it did not end in time (then it is killed).
    int stop(int signal, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Waits for an end that is already on its way.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(5));

    // Peak resident memory in KiB (VmHWM), 0 if unknown.
    long peakResidentKiB() const;

private:
    bool readSome(std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    int master_ = -1;  // the terminal, or the read end of standard error
    std::string output_;
    std::size_t consumed_ = 0;
    bool exited_ = false;
    bool closed_ = false;
};

// Sends `pattern` over and over through `write` (one that does not wait)
// while `fd` takes it, until `total` bytes have gone or nothing went for a
// second (held back); how many bytes went.  A partial write goes on where
// it stopped, so the pattern's frames stay whole.
using Writer = std::function<ssize_t(const char* bytes, std::size_t count)>;
std::size_t floodUntilHeldBack(int fd, const std::string& pattern, std::size_t total, const Writer& write);

// A flood of `total` bytes that went only `sent` was held back, and the
// tool's memory stayed below `limitKiB` (not measured under the sanitizers,
// whose own shadow memory and quarantine say nothing of the tool's).
void expectHeldBackAndSmall(const KelvoProcess& tool, std::size_t sent, std::size_t total, long limitKiB);

// A TCP client of the display.
class Client {
public:
    explicit Client(int port);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool send(const std::string& bytes);
    // What arrives within `limit`, up to `count` bytes (returns early once
    // there are that many or the connection has closed).
    std::string receive(std::size_t count, std::chrono::milliseconds limit);
    // True when the other side closed the connection within `limit`.
    bool closedByPeer(std::chrono::milliseconds limit);
    void close();

private:
    int fd_ = -1;
};

}  // namespace kelvo_test

#endif
