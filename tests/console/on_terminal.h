// A program on a terminal of its own, as a shell with job control runs it: a
// pty, a stand-in for the shell as its session leader, and the program in a
// process group of its own in the terminal's foreground, so that its group
// is not orphaned and a stop signal stops it as it would under bash.
#ifndef ZADEVAZAD_TESTS_CONSOLE_ON_TERMINAL_H
#define ZADEVAZAD_TESTS_CONSOLE_ON_TERMINAL_H

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace console_test {

inline const std::string kPasteOn = "\033[?2004h";
inline const std::string kPasteOff = "\033[?2004l";

struct TerminalRun {
    // Added to the environment, which keeps none of the program's settings
    // and no LC_ALL of its own.
    std::vector<std::string> env;
    std::string program = ZADEVAZAD_BIN;
    std::vector<std::string> args = {"COM1"};
    // Standard output onto this descriptor instead of the terminal.
    int output = -1;
};

class OnTerminal {
public:
    explicit OnTerminal(const std::vector<std::string>& env) : OnTerminal(TerminalRun{env}) {}
    explicit OnTerminal(const TerminalRun& run);
    ~OnTerminal();
    OnTerminal(const OnTerminal&) = delete;
    OnTerminal& operator=(const OnTerminal&) = delete;

    void type(const std::string& bytes);
    void signal(int sig);
    pid_t pid() const { return program_; }
    // Types as much of `bytes` as the terminal takes without waiting; how
    // much that was.
    size_t typeWhatFits(const std::string& bytes);
    // What a shell reading the terminal after the program would get at once.
    size_t inputLeftForTheShell() const;

    termios mode() const;
    bool raw() const;
    bool stopped() const;
    // Reads what the program shows until `done` holds, for at most 10 s.
    bool until(const std::function<bool()>& done);
    // The exit status, once the program has ended; -1 when it has not
    // within 10 s (the destructor then kills it).  1000 + N for a death by
    // signal N.
    int status();
    // Waits without reading what the program shows, so that its output stays
    // stuck, until the terminal has its original mode, at most `limit`.
    void expectOriginalModeWithin(std::chrono::milliseconds limit, const char* when) const;
    void expectOriginalMode(const char* when) const;
    // What the program has shown, from `from` on.
    std::string shown(size_t from = 0) const { return from < shown_.size() ? shown_.substr(from) : ""; }
    size_t shownSize() const { return shown_.size(); }
    // Whether the last switch of bracketed paste in what was shown is `mode`.
    bool lastPasteSwitchIs(const std::string& mode) const;

private:
    void drain();

    int master_ = -1, slave_ = -1, report_ = -1;
    pid_t shell_ = -1, program_ = -1;
    bool ended_ = false;
    termios original_{};
    std::string shown_;
};

}  // namespace console_test

#endif
