// kelvo-check run as a process of its own, as CI or a person runs it:
// standard output and error read together, the exit status, and signals.
// Also the verdicts that its progress lines give, by step title.
#ifndef ZADEVAZAD_TESTS_CHECK_CHECK_PROCESS_H
#define ZADEVAZAD_TESTS_CHECK_CHECK_PROCESS_H

#include <sys/types.h>

#include <cstdint>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace check_test {

class CheckProcess {
public:
    // What its standard input is.
    enum class Input : uint8_t {
        kNothing,   // /dev/null
        kText,      // the text given, then its end
        kClosed,    // none: the descriptor is closed (<&-)
        kTerminal,  // with standard output and error, a new pseudo-terminal of kTerminalColumns x
                    // kTerminalLines under a UTF-8 locale, its controlling terminal
    };
    static constexpr int kTerminalColumns = 120;
    static constexpr int kTerminalLines = 40;
    // Where its standard output goes (not with Input::kTerminal); standard
    // error is always read.
    enum class Output : uint8_t {
        kRead,    // read with standard error
        kFull,    // /dev/full: every write fails for want of room
        kClosed,  // none: the descriptor is closed (>&-)
    };

    explicit CheckProcess(const std::vector<std::string>& args, Input input = Input::kNothing,
                          const std::string& text = {}, Output output = Output::kRead);
    ~CheckProcess();  // kills one that is still running
    CheckProcess(const CheckProcess&) = delete;
    CheckProcess& operator=(const CheckProcess&) = delete;

    // Reads the output until `text` has appeared at or after `from`; false
    // after `limit`.
    bool waitFor(const std::string& text, std::chrono::milliseconds limit, std::size_t from = 0);
    // Input::kTerminal: keys typed on the terminal, and its master side.
    void type(const std::string& keys);
    int terminal() const { return out_; }
    void signal(int number);
    // Waits for the end; its exit status (128 + N after signal N), or -1
    // when it did not end within `limit` (it is killed then).
    int wait(std::chrono::milliseconds limit);
    const std::string& output() const { return output_; }
    pid_t pid() const { return pid_; }
    // Once it has ended: its peak resident memory in KiB, as the kernel
    // counted it.
    long peakKilobytes() const { return peakKilobytes_; }

private:
    bool readSome(int timeoutMs);

    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
    bool ended_ = false;
    long peakKilobytes_ = 0;
};

struct Finished {
    int status = -1;
    std::string output;
};
// Runs kelvo-check with `args` to its end (killed after `limit`), with
// `input` on its standard input when given.
Finished runCheck(const std::vector<std::string>& args, std::chrono::milliseconds limit);
Finished runCheck(const std::vector<std::string>& args, const std::string& input, std::chrono::milliseconds limit);

// The word after "... " on the progress line of the step titled `title`
// ("ok", "FAILED", "skipped"...); empty when there is no such line.  A line
// ended early for a question about the step's picture is passed over.
std::string verdictOf(const std::string& output, const std::string& title);

}  // namespace check_test

#endif
