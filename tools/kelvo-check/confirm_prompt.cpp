/*
 * Puts a step's expected screen before the operator and turns the answer into a verdict and then
 * into the step's result. ask() shows the screen in the live view, if there is one, and takes the
 * answer either full screen or as lines, depending on whether the answer source is a terminal.
 * Both ways repeat the question until an answer is clear. The free functions below work on the
 * verdict afterwards: one writes it into the step, one words why the run ended early, one reports
 * answers that no question took.
 */
#include "tools/kelvo-check/confirm_prompt.h"

#include "base/locale_charset.h"
#include "base/notice_sink.h"
#include "sim/display/terminal_renderer.h"
#include "sim/view/live_view.h"
#include "tools/kelvo-check/progress.h"
#include "tools/kelvo-check/result_text.h"
#include "tools/kelvo-display/screen_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace kelvo_check {
namespace {

using Kind = PictureVerdict::Kind;

constexpr const char* kKeysHint =
    "y: the panel shows this | n: it does not (a note may follow, Enter ends it) | q: end the check";
constexpr const char* kNotePrompt = "Note for the record (Enter ends it): ";
constexpr const char* kShowCursor = "\x1b[?25h";
constexpr const char* kClearLine = "\x1b[2K";
// Lines that the question, the hint and a message take below a picture
// drawn among the progress lines.
constexpr int kLinesBelowPicture = 3;

// write() may take only part of the text, so the loop goes on from `done` until all of it is out.
void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;  // the terminal is gone; nothing to draw on
        done += std::size_t(n);
    }
}

// A failed ioctl, or a terminal that reports zero columns or rows, gives the default TerminalSize,
// so callers never work with a width of 0 reported by the terminal.
kelvo_display::TerminalSize sizeOf(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) return {size.ws_col, size.ws_row};
    return {};
}

// Words on lines of at most `columns` characters (a longer word on its own).
std::vector<std::string> wrapped(const std::string& text, int columns) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t space = text.find(' ', at);
        const std::string word = text.substr(at, space == std::string::npos ? std::string::npos : space - at);
        at = space == std::string::npos ? text.size() : space + 1;
        // The 1 is the joining space. With 7 columns "draws a box" gives "draws a" (5 + 1 + 1 = 7
        // still fits) and then "box" (7 + 1 + 3 = 11 does not).
        if (!line.empty() && int(line.size() + 1 + word.size()) > columns) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The number is set against planSize(), not against the steps chosen for this run, so a run of a
// few steps can show gaps in its numbers.
std::string titleOf(const PictureQuestion& q) {
    return (q.panel.empty() ? std::string() : q.panel + ": ") + "[" + std::to_string(q.step.number) + "/" +
           std::to_string(planSize()) + "] " + stepTitle(q.step);
}

PictureVerdict verdict(Kind kind, std::string note = {}) { return PictureVerdict{kind, std::move(note)}; }

sim::display::TerminalCharacters charactersHere() {
    return sim::localeIsUtf8() ? sim::display::TerminalCharacters::kUnicode
                                        : sim::display::TerminalCharacters::kAscii;
}

// What the browsers say beside the picture: the step, and the question or
// how it was answered.
std::string captionOf(const PictureQuestion& q, std::string_view what) {
    return titleOf(q) + " (" + q.step.id + "): " + std::string(what);
}

const char* answered(PictureVerdict::Kind kind) {
    switch (kind) {
    case Kind::kConfirmed: return "the operator confirmed it";
    case Kind::kDiffers: return "the operator said the panel does not show it";
    case Kind::kQuit:
    case Kind::kInputEnded:
    case Kind::kStopped: break;
    }
    return "the check ends";
}

}  // namespace

ConfirmPrompt::ConfirmPrompt(AnswerSource& answers, sim::view::LiveView* liveView, std::FILE* out)
    : answers_(answers), liveView_(liveView), out_(out) {}

PictureVerdict ConfirmPrompt::ask(const PictureQuestion& question) {
    // Counted before the answer comes, so a picture that the operator quits at, or that a signal
    // cuts short, is still one that was asked about.
    ++asked_;
    const auto& shown = question.expected;
    if (liveView_)
        liveView_->show(shown.framebuffer(), shown.cursor(), shown.cursorMode(), captionOf(question, kQuestion));
    const PictureVerdict verdict = answers_.isTerminal() ? askOnTerminal(question) : askInLines(question);
    // The same screen goes out again with the outcome in its caption, so that browsers do not go
    // on showing a question already settled.
    if (liveView_)
        liveView_->show(shown.framebuffer(), shown.cursor(), shown.cursorMode(),
                        captionOf(question, answered(verdict.kind)));
    return verdict;
}

PictureVerdict ConfirmPrompt::askOnTerminal(const PictureQuestion& q) {
    // writeAll() goes straight to the descriptor, past the stdio buffer; progress text still held
    // in `out_` could otherwise come out in the middle of the picture.
    flushOutput(out_);
    const auto size = sizeOf(STDOUT_FILENO);
    const std::string title = titleOf(q);
    answers_.forgetTypedAhead();
    // Local to this call, so whichever answer returns, the view is destroyed before ask() carries
    // on.
    kelvo_display::ScreenView view;
    view.addLogLine(title);
    for (const auto& line : wrapped(q.step.purpose, size.columns)) view.addLogLine(line);
    view.addLogLine(kKeysHint);
    const std::string status = std::string(kQuestion) + " | Ctrl+C ends | " + title;
    for (;;) {
        // Drawn anew on each pass, which is what brings the message about an unclear answer onto
        // the screen.
        view.draw(q.expected.framebuffer(), q.expected.cursor(), true, status);
        const Answer a = answers_.next();
        switch (a.kind) {
        case Answer::Kind::kYes: return verdict(Kind::kConfirmed);
        case Answer::Kind::kNo: {
            // A note that came with the answer is taken as it is; only when one is still to follow
            // is the prompt written and a second read made.
            if (!a.noteFollows) return verdict(Kind::kDiffers, a.note);
            // On the last line, the rest of the screen as it is.
            writeAll(STDOUT_FILENO,
                     "\x1b[" + std::to_string(size.lines) + ";1H" + kClearLine + kNotePrompt + kShowCursor);
            const auto note = answers_.note();
            // Without a note the verdict is kStopped, not kDiffers: the "n" is dropped and
            // recordVerdict() leaves the picture owed.
            return note ? verdict(Kind::kDiffers, *note) : verdict(Kind::kStopped);
        }
        case Answer::Kind::kQuit: return verdict(Kind::kQuit);
        case Answer::Kind::kEnded: return verdict(Kind::kInputEnded);
        case Answer::Kind::kStopped: return verdict(Kind::kStopped);
        case Answer::Kind::kUnclear: view.addLogLine("\"" + a.given + "\" is no answer: press y, n or q"); break;
        }
    }
}

PictureVerdict ConfirmPrompt::askInLines(const PictureQuestion& q) {
    const int fd = ::fileno(out_);
    // Only a terminal gets the picture; in a file or pipe the question stands alone. It is drawn
    // once, outside the loop, so an unclear answer repeats just the question.
    if (::isatty(fd)) {
        const auto size = sizeOf(fd);
        // A copy, since the cursor is painted into its pixels and the expected screen must stay as
        // it was.
        sim::display::Framebuffer picture = q.expected.framebuffer();
        sim::display::overlayCursor(picture, q.expected.cursor(), true);
        // On 24 lines the picture gets 21; the lower bound of 1 keeps a terminal of three lines or
        // fewer from asking for a height of zero or less.
        const auto layout = sim::display::terminalLayout(size.columns, std::max(1, size.lines - kLinesBelowPicture),
                                                         charactersHere());
        for (const auto& line : sim::display::renderForTerminal(picture, layout))
            std::fprintf(out_, "%s\n", sim::display::fitToColumns(line, size.columns).c_str());
    }
    for (;;) {
        std::fprintf(out_, "%s%.*s\n", q.panel.empty() ? "" : (q.panel + ": ").c_str(), int(kQuestion.size()),
                     kQuestion.data());
        // next() may wait for input, so the question has to be out of the buffer first.
        flushOutput(out_);
        const Answer a = answers_.next();
        switch (a.kind) {
        case Answer::Kind::kYes: return verdict(Kind::kConfirmed);
        case Answer::Kind::kNo: return verdict(Kind::kDiffers, a.note);
        case Answer::Kind::kQuit: return verdict(Kind::kQuit);
        case Answer::Kind::kStopped: return verdict(Kind::kStopped);
        case Answer::Kind::kEnded:
            sim::notice("kelvo-check: standard input ended without an answer for step %d: the check ends, "
                        "aborted\n", q.step.number);
            return verdict(Kind::kInputEnded);
        case Answer::Kind::kUnclear:
            std::fprintf(out_, "kelvo-check: \"%s\" is no answer: give y, n, n and a note, or q\n", a.given.c_str());
            break;
        }
    }
}

void recordVerdict(const PictureVerdict& verdict, StepResult& result) {
    switch (verdict.kind) {
    case Kind::kConfirmed: result.confirmation = Confirmation::kConfirmed; break;
    case Kind::kDiffers:
        result.confirmation = Confirmation::kDiffers;
        result.confirmationNote = verdict.note;
        result.problems.push_back(differsProblem(verdict.note));
        // Only a pass is turned into a failure; a step with another status keeps it and just gains
        // the problem. updateReason() comes last so that it sees both changes.
        if (result.status == StepStatus::kPassed) result.status = StepStatus::kFailed;
        result.updateReason();
        break;
    case Kind::kQuit:
    case Kind::kInputEnded:
    case Kind::kStopped: result.confirmation = Confirmation::kOwed; break;
    }
}

// With 3 answers left, the first "y", and one picture asked: 3 answers on standard input were not
// used ("y", ...): 1 picture was asked about.
std::string unusedAnswersText(const UnusedAnswers& unused, std::size_t asked) {
    if (unused.count == 0) return {};
    const bool one = unused.count == 1;
    return std::to_string(unused.count) + (one ? " answer" : " answers") + " on standard input " +
           (one ? "was" : "were") + " not used (\"" + unused.first + "\"" + (one ? "" : ", ...") + "): " +
           std::to_string(asked) + (asked == 1 ? " picture was" : " pictures were") + " asked about";
}

// A stop by signal gives an empty text, just as a plain yes or no does, so the caller must tell a
// signal by other means.
std::string abortReason(const PictureVerdict& verdict, int number, const std::string& panel) {
    const std::string step = "step " + std::to_string(number) + (panel.empty() ? "" : " of " + panel);
    switch (verdict.kind) {
    case Kind::kQuit: return "the operator quit at " + step;
    case Kind::kInputEnded: return "standard input ended without an answer for " + step;
    default: return {};
    }
}

}  // namespace kelvo_check
