// The terminal view's layout at the sizes a user's terminal has, and the
// view on a real pseudo-terminal: given back as it was on every way out,
// and fitted again when the terminal changes size.
#include "tools/kelvo-display/screen_view.h"

#include "tests/support/child_environment.h"
#include "tests/tools/kelvo_process.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <regex>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace kelvo_display {
namespace {

using namespace std::chrono_literals;

int cells(const std::string& utf8) {
    int n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

// Anything but blank braille cells and spaces.
bool hasInk(std::string line) {
    for (std::size_t at; (at = line.find("\u2800")) != std::string::npos;) line.erase(at, 3);
    return line.find_first_not_of(' ') != std::string::npos;
}

struct LayoutCase {
    TerminalSize size;
    bool scaled;
    int pictureLines;
};

TEST(ViewLayout, FitsTheTerminalAndFillsItWithTheNewestLog) {
    const LayoutCase cases[] = {
        {{80, 24}, true, 11},
        {{120, 24}, false, 16},
        {{200, 50}, false, 16},
        {{240, 50}, false, 32},
        {{120, 12}, true, 11},  // too few lines for every pixel
    };
    sim::display::Framebuffer fb;
    for (int x = 0; x < sim::display::Framebuffer::kWidth; ++x) fb.set(x, 0, true);
    std::deque<std::string> log;
    for (int i = 0; i < 100; ++i) log.push_back("12:00:00.000  text \"line " + std::to_string(i) + "\"");
    const std::string status = "connected: 127.0.0.1:40000 | Ctrl+C ends | cursor mode 1 | KELVO display on "
                               "127.0.0.1:5000" + std::string(300, '.') + "END";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.columns) + "x" + std::to_string(c.size.lines));
        const auto lines = composeView(fb, status, log, c.size, sim::display::TerminalCharacters::kUnicode);
        ASSERT_EQ(int(lines.size()), c.size.lines);
        for (const auto& line : lines) EXPECT_LE(cells(line), c.size.columns) << line;
        EXPECT_EQ(lines[0].rfind("connected: 127.0.0.1:40000 | Ctrl+C ends", 0), 0u) << "the state first: " << lines[0];
        EXPECT_EQ(lines[0].find(" | scaled to ") != std::string::npos, c.scaled) << lines[0];
        EXPECT_EQ(lines[0].find("END"), std::string::npos) << "the status line is cut, not wrapped";
        EXPECT_EQ(viewLayout(c.size, sim::display::TerminalCharacters::kUnicode).lines, c.pictureLines);
        // The picture's bottom row is lit: its last line shows it.
        EXPECT_TRUE(hasInk(lines[std::size_t(c.pictureLines)]));
        const int logLines = c.size.lines - 1 - c.pictureLines;
        if (logLines == 0) continue;
        EXPECT_EQ(lines.back(), "12:00:00.000  text \"line 99\"");
        EXPECT_EQ(lines[std::size_t(1 + c.pictureLines)],
                  "12:00:00.000  text \"line " + std::to_string(100 - logLines) + "\"");
    }
}

// The terminal's output ends with the normal screen back and the text
// cursor shown, after the view last took them.
bool givenBack(const std::string& output) {
    const auto enter = output.rfind("\x1b[?1049h");
    const auto leave = output.rfind("\x1b[?1049l");
    const auto hide = output.rfind("\x1b[?25l");
    const auto show = output.rfind("\x1b[?25h");
    return enter != std::string::npos && hide != std::string::npos && leave != std::string::npos &&
           show != std::string::npos && leave > enter && show > hide;
}

class ViewEnd : public ::testing::TestWithParam<int> {};

TEST_P(ViewEnd, GivesTheTerminalBack) {
    const int signal = GetParam();
    kelvo_test::KelvoProcess tool({"--listen", "127.0.0.1:0", "--view"}, kelvo_test::KelvoProcess::Output::Terminal);
    ASSERT_TRUE(tool.waitFor("Ctrl+C ends", 5s)) << tool.output();
    termios during{};
    ASSERT_EQ(tcgetattr(tool.terminal(), &during), 0);
    EXPECT_FALSE(during.c_lflag & ECHO) << "the view switches echo off";
    const int status = tool.stop(signal);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself: " << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << "a shell tells an end by a signal from its status";
    EXPECT_TRUE(givenBack(tool.output()));
    termios after{};
    ASSERT_EQ(tcgetattr(tool.terminal(), &after), 0);
    EXPECT_TRUE(after.c_lflag & ECHO) << "echo is back, as a new terminal has it";
}

// With the view, the address the live view took is said whole on standard
// error, which an 80-column status line would cut off.
TEST(ViewAndLiveView, TheAddressTakenIsSaidWhole) {
    kelvo_test::KelvoProcess tool({"--listen", "127.0.0.1:0", "--view", "--http", "127.0.0.1:0"},
                                  kelvo_test::KelvoProcess::Output::Terminal, 80, 24);
    ASSERT_TRUE(tool.waitFor("Ctrl+C ends", 5s)) << tool.output();
    tool.stop(SIGTERM);
    EXPECT_TRUE(std::regex_search(tool.output(), std::regex("kelvo-display: the screen live at http://127\\.0\\.0\\.1:[1-9][0-9]*/")))
        << tool.output();
}

// At 80 columns the status line keeps the port that --listen 0 picked: the
// one it names takes a client.
TEST(ViewStatus, KeepsThePortPickedInEightyColumns) {
    kelvo_test::KelvoProcess tool({"--listen", "127.0.0.1:0", "--view"}, kelvo_test::KelvoProcess::Output::Terminal,
                                  80, 24);
    ASSERT_TRUE(tool.waitFor("Ctrl+C ends", 5s)) << tool.output();
    std::smatch named;
    const std::string shown = tool.output();
    ASSERT_TRUE(std::regex_search(shown, named, std::regex("\\x1b\\[1;1H\\x1b\\[2K(waiting for a connection on "
                                                           "127\\.0\\.0\\.1:([0-9]+) \\| Ctrl\\+C ends)")))
        << "the first line does not hold the port whole: " << shown;
    EXPECT_LE(named[1].length(), 80u);
    kelvo_test::Client client(std::stoi(named[2]));
    ASSERT_TRUE(client.connected());
    EXPECT_TRUE(tool.waitFor("connected: 127.0.0.1:", 5s)) << "the port named is not the one it listens on";
    tool.stop(SIGTERM);
}

// Under a locale whose character set is not UTF-8 the view draws with ASCII
// alone: the bytes of UTF-8 braille would read as other letters there, and
// those in 0x80-0x9F as control codes.
TEST(ViewCharacters, AreAsciiOnlyOutsideUtf8) {
    kelvo_test::KelvoProcess tool({"--listen", "127.0.0.1:0", "--view"}, kelvo_test::KelvoProcess::Output::Terminal,
                                  80, 24, {"LC_ALL=C"});
    ASSERT_TRUE(tool.waitFor("Ctrl+C ends", 5s)) << tool.output();
    ASSERT_TRUE(tool.waitFor("scaled to", 5s)) << "an 80-column terminal gets the picture scaled down";
    tool.stop(SIGTERM);
    for (unsigned char c : tool.output()) ASSERT_LT(c, 0x80) << "a byte beyond ASCII reached the terminal";
}

TEST(ViewCharacters, AsciiLayoutShowsEveryPixelFrom240By32) {
    using sim::display::TerminalCharacters;
    using sim::display::TerminalStyle;
    struct Case {
        int columns, lines;
        TerminalStyle style;
        int pictureColumns, pictureLines;
    };
    const Case cases[] = {
        {240, 32, TerminalStyle::Ascii, 240, 32},
        {239, 40, TerminalStyle::ScaledAscii, 239, 32},
        {80, 24, TerminalStyle::ScaledAscii, 80, 11},
        {1, 1, TerminalStyle::ScaledAscii, 1, 1},
    };
    sim::display::Framebuffer fb;
    fb.set(0, 63, true);   // top left: the upper dot of the first cell
    fb.set(239, 0, true);  // bottom right: the lower dot of the last one
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.lines));
        const auto layout = sim::display::terminalLayout(c.columns, c.lines, TerminalCharacters::kAscii);
        EXPECT_EQ(layout.style, c.style);
        EXPECT_EQ(layout.columns, c.pictureColumns);
        EXPECT_EQ(layout.lines, c.pictureLines);
        const auto lines = sim::display::renderForTerminal(fb, layout);
        ASSERT_EQ(int(lines.size()), layout.lines);
        for (const auto& line : lines) EXPECT_EQ(int(line.size()), layout.columns);
        if (c.style == TerminalStyle::Ascii) {
            EXPECT_EQ(lines.front().front(), '\'');
            EXPECT_EQ(lines.back().back(), '.');
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, ViewEnd, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// An interactive bash on a pseudo-terminal: job control needs a shell as
// the parent in the same session, or the kernel discards a stop.
class ShellTerminal {
public:
    ShellTerminal() {
        winsize size{};
        size.ws_col = 120;
        size.ws_row = 40;
        std::vector<std::string> env = test_support::childEnvironment({"PS1=$ "});
        const std::vector<char*> envp = test_support::pointersTo(env);
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            const char* argv[] = {"bash", "--norc", "--noprofile", "-i", nullptr};
            ::execve("/bin/bash", const_cast<char**>(argv), envp.data());
            ::_exit(127);
        }
    }
    ~ShellTerminal() {
        for (pid_t p : {child_, pid_})
            if (p > 0) ::kill(p, SIGKILL);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        if (master_ >= 0) ::close(master_);
    }

    void type(const std::string& text) { [[maybe_unused]] auto n = ::write(master_, text.data(), text.size()); }

    bool waitFor(const std::string& text, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto at = output_.find(text, consumed_);
            if (at != std::string::npos) {
                consumed_ = at + text.size();
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) return false;
            output_.append(buf, std::size_t(n));
        }
    }

    // The shell's one child, once it has started.
    pid_t child(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (child_ <= 0 && std::chrono::steady_clock::now() < end) {
            std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
            if (!(children >> child_)) std::this_thread::sleep_for(20ms);
        }
        return child_;
    }

    // The output from the last time the view took the terminal over.
    std::string sinceLastTakeOver() const { return output_.substr(output_.rfind("\x1b[?1049h")); }

private:
    pid_t pid_ = -1;
    pid_t child_ = -1;
    int master_ = -1;
    std::string output_;
    std::size_t consumed_ = 0;
};

// Stopped by job control, the view gives the terminal back to the shell,
// and takes it over again when brought back.
TEST(ViewStop, GivesTheTerminalBackWhileStopped) {
    ShellTerminal shell;
    ASSERT_TRUE(shell.waitFor("$ ", 5s)) << "no shell prompt";
    shell.type(std::string(KELVO_DISPLAY_PATH) + " --listen 127.0.0.1:0 --view\n");
    ASSERT_TRUE(shell.waitFor("Ctrl+C ends", 5s));
    const pid_t tool = shell.child(2s);
    ASSERT_GT(tool, 0);
    ASSERT_EQ(::kill(tool, SIGTSTP), 0);
    ASSERT_TRUE(shell.waitFor("Stopped", 5s)) << "the shell saw no stop";
    EXPECT_TRUE(givenBack(shell.sinceLastTakeOver())) << "left in the view while stopped";
    shell.type("fg\n");
    EXPECT_TRUE(shell.waitFor("\x1b[?1049h", 5s)) << "not taken over again";
    EXPECT_TRUE(shell.waitFor("Ctrl+C ends", 5s)) << "not drawn again";
    ASSERT_EQ(::kill(tool, SIGTERM), 0);
    ASSERT_TRUE(shell.waitFor("$ ", 5s)) << "the shell's prompt is not back";
    EXPECT_TRUE(givenBack(shell.sinceLastTakeOver()));
}

TEST(ViewResize, IsFollowed) {
    kelvo_test::KelvoProcess tool({"--listen", "127.0.0.1:0", "--view"}, kelvo_test::KelvoProcess::Output::Terminal,
                                  120, 40);
    ASSERT_TRUE(tool.waitFor("Ctrl+C ends", 5s)) << tool.output();
    EXPECT_EQ(tool.output().find("scaled to"), std::string::npos);
    winsize narrow{};
    narrow.ws_col = 80;
    narrow.ws_row = 24;
    ASSERT_EQ(ioctl(tool.terminal(), TIOCSWINSZ, &narrow), 0);  // the kernel sends SIGWINCH
    EXPECT_TRUE(tool.waitFor("scaled to 66%", 5s));
    EXPECT_TRUE(WIFEXITED(tool.stop(SIGTERM)));
}

}  // namespace
}  // namespace kelvo_display
