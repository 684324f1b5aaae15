#include "tools/kelvo-display/screen_view.h"

#include "sim/display/terminal_renderer.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace kelvo_display {
namespace {

constexpr const char* kEnterAlternateScreen = "\x1b[?1049h";
constexpr const char* kLeaveAlternateScreen = "\x1b[?1049l";
constexpr const char* kHideCursor = "\x1b[?25l";
constexpr const char* kShowCursor = "\x1b[?25h";
constexpr const char* kHome = "\x1b[H";
constexpr const char* kClearScreen = "\x1b[2J";
constexpr const char* kClearToLineEnd = "\x1b[K";
constexpr const char* kDim = "\x1b[2m";
constexpr const char* kPlain = "\x1b[0m";

void writeAll(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) return;  // the terminal is gone; nothing to draw on
        done += std::size_t(n);
    }
}

}  // namespace

ScreenView::ScreenView() {
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &savedTermios_) == 0) {
        termios quiet = savedTermios_;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        echoChanged_ = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    }
    writeAll(std::string(kEnterAlternateScreen) + kHideCursor);
    resized();
}

ScreenView::~ScreenView() {
    writeAll(std::string(kPlain) + kShowCursor + kLeaveAlternateScreen);
    if (echoChanged_) tcsetattr(STDIN_FILENO, TCSANOW, &savedTermios_);
}

void ScreenView::resized() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) columns_ = size.ws_col;
    clearNext_ = true;
}

void ScreenView::addLogLine(const std::string& line) {
    log_.push_back(line);
    while (log_.size() > kLogLines) log_.pop_front();
}

void ScreenView::draw(const sim::display::Framebuffer& fb, const sim::display::CursorView& cursor, bool cursorShown,
                      const std::string& status) {
    sim::display::Framebuffer shown = fb;
    sim::display::overlayCursor(shown, cursor, cursorShown);
    std::string out = clearNext_ ? std::string(kHome) + kClearScreen : std::string(kHome);
    clearNext_ = false;
    out += status.substr(0, std::size_t(columns_));
    out += kClearToLineEnd;
    out += "\r\n";
    for (const auto& line : renderForTerminal(shown, sim::display::styleForWidth(columns_))) {
        out += line;
        out += kClearToLineEnd;
        out += "\r\n";
    }
    out += kDim;
    for (const auto& line : log_) {
        out += line.substr(0, std::size_t(columns_));
        out += kClearToLineEnd;
        out += "\r\n";
    }
    out += kPlain;
    writeAll(out);
}

}  // namespace kelvo_display
