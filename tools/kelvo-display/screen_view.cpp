/*
 * Draws the display's screen in the terminal, with a status line above and the latest log lines
 * below. takeOver() switches the terminal to its alternate screen and release() puts it back;
 * held_ makes both harmless to repeat and keeps draw() silent in between. draw() lays the cursor
 * over a copy of the screen, has composeView() make one string per terminal row and sends them all
 * in one go. The size is read by resized(), which has to be called again when the terminal
 * changes.
 */
#include "tools/kelvo-display/screen_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/locale_charset.h"

namespace kelvo_display {
namespace {

constexpr const char* kEnterAlternateScreen = "\x1b[?1049h";
constexpr const char* kLeaveAlternateScreen = "\x1b[?1049l";
constexpr const char* kHideCursor = "\x1b[?25l";
constexpr const char* kShowCursor = "\x1b[?25h";
constexpr const char* kClearScreen = "\x1b[2J";
constexpr const char* kClearLine = "\x1b[2K";
constexpr const char* kDim = "\x1b[2m";
constexpr const char* kPlain = "\x1b[0m";

// Counted in the layout, in the size named by the scale note and in where the log begins, so all
// three follow a change here.
constexpr int kStatusLines = 1;

// write() may take only part of the text, so it goes on from where the last call stopped.
void writeAll(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) return;  // the terminal is gone; nothing to draw on
        done += std::size_t(n);
    }
}

// Rows count from 0 here and from 1 in the terminal: moveTo(0) gives row 1, column 1.
std::string moveTo(int line) { return "\x1b[" + std::to_string(line + 1) + ";1H"; }

// The status line with a note of a picture scaled down: its share third,
// after the line's state and how to end, so that a narrow terminal keeps it;
// how large a terminal shows every pixel at the end.
std::string withScaleNote(const std::string& status, const sim::display::TerminalLayout& layout) {
    if (!sim::display::isScaled(layout)) return status;
    const bool ascii = layout.style == sim::display::TerminalStyle::ScaledAscii;
    const int columns = ascii ? sim::display::kHalfBlockColumns : sim::display::kBrailleColumns;
    const int lines = (ascii ? sim::display::kHalfBlockLines : sim::display::kBrailleLines) + kStatusLines;
    const std::string share = "scaled to " + std::to_string(layout.percent) + "%";
    const std::string detail = " | " + std::to_string(columns) + "x" + std::to_string(lines) + " shows every pixel";
    std::size_t at = status.find(" | ");
    // Looks for the second separator, starting past the three characters of the first. "A | B | C"
    // becomes "A | B | scaled to 50% | C | ..."; a status with fewer than two separators gets the
    // note at its end.
    if (at != std::string::npos) at = status.find(" | ", at + 3);
    if (at == std::string::npos) return status + " | " + share + detail;
    return status.substr(0, at) + " | " + share + status.substr(at) + detail;
}

}  // namespace

// composeView() and draw() both take the layout from here, so they agree on where the picture
// ends.
sim::display::TerminalLayout viewLayout(TerminalSize size, sim::display::TerminalCharacters characters) {
    return sim::display::terminalLayout(size.columns, size.lines - kStatusLines, characters);
}

// Returns exactly one string per terminal row, and at least one, even for a size of zero. The
// status comes first, then as much of the picture as fits, then the newest log lines.
std::vector<std::string> composeView(const sim::display::Framebuffer& shown, const std::string& status,
                                     const std::deque<std::string>& log, TerminalSize size,
                                     sim::display::TerminalCharacters characters) {
    const int columns = std::max(1, size.columns);
    const int lines = std::max(1, size.lines);
    const auto layout = viewLayout(size, characters);
    std::vector<std::string> out;
    out.push_back(sim::display::fitToColumns(withScaleNote(status, layout), columns));
    for (const auto& line : sim::display::renderForTerminal(shown, layout)) {
        if (int(out.size()) == lines) break;
        out.push_back(sim::display::fitToColumns(line, columns));
    }
    // Cannot wrap below zero, as the loop above stops once `out` is full. In 30 rows with a
    // picture of 20, 9 are left; of 12 log lines the last 9 are shown, from index 3.
    const std::size_t room = std::size_t(lines) - out.size();
    const std::size_t shownLog = std::min(room, log.size());
    for (std::size_t i = log.size() - shownLog; i < log.size(); ++i)
        out.push_back(sim::display::fitToColumns(log[i], columns));
    // Pads with empty rows, so that draw() also clears what an earlier frame left there.
    out.resize(std::size_t(lines));
    return out;
}

ScreenView::ScreenView()
    : characters_(sim::localeIsUtf8() ? sim::display::TerminalCharacters::kUnicode
                                               : sim::display::TerminalCharacters::kAscii) {
    takeOver();
}

ScreenView::~ScreenView() { release(); }

void ScreenView::takeOver() {
    if (held_) return;
    held_ = true;
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &savedTermios_) == 0) {
        termios quiet = savedTermios_;
        // Typed keys would otherwise show up in the middle of the picture. Only the echo goes;
        // signal keys such as Ctrl-C keep working.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // Remembers whether the change took hold, so that release() restores only settings that
        // were really saved and changed.
        echoChanged_ = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    }
    writeAll(std::string(kEnterAlternateScreen) + kHideCursor);
    resized();
}

void ScreenView::release() {
    if (!held_) return;
    held_ = false;
    // Colours and cursor are put right before the alternate screen is left, which brings back what
    // the terminal showed before.
    writeAll(std::string(kPlain) + kShowCursor + kLeaveAlternateScreen);
    if (echoChanged_) tcsetattr(STDIN_FILENO, TCSANOW, &savedTermios_);
    echoChanged_ = false;
}

// Keeps the last known size when the terminal reports none or zero. The next draw() clears the
// whole screen in either case, as rows of the old layout may be left over.
void ScreenView::resized() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0)
        size_ = {size.ws_col, size.ws_row};
    clearNext_ = true;
}

void ScreenView::addLogLine(const std::string& line) {
    log_.push_back(line);
    while (log_.size() > kKeptLogLines) log_.pop_front();
}

// Every line is put in its place and cleared before it is written, so that
// no line end ever scrolls the screen and a full last column stays.
void ScreenView::draw(const sim::display::Framebuffer& fb, const sim::display::CursorView& cursor, bool cursorShown,
                      const std::string& status) {
    if (!held_) return;
    // A copy, because the cursor is drawn into the pixels and the caller's screen must not change.
    sim::display::Framebuffer shown = fb;
    sim::display::overlayCursor(shown, cursor, cursorShown);
    const auto lines = composeView(shown, status, log_, size_, characters_);
    // The first row below the picture; rows from here on are log lines and are drawn dim.
    const std::size_t logFrom = std::size_t(kStatusLines) + std::size_t(viewLayout(size_, characters_).lines);
    std::string out = clearNext_ ? std::string(kPlain) + kClearScreen : std::string();
    clearNext_ = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += moveTo(int(i)) + kClearLine;
        // The dim codes are added after the line was fitted to the width, so they do not count as
        // columns.
        if (i >= logFrom && !lines[i].empty()) out += kDim + lines[i] + kPlain;
        else out += lines[i];
    }
    writeAll(out);
}

}  // namespace kelvo_display
