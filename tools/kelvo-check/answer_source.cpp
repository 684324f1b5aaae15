/*
 * Turns what an operator types, or what a pipe or file supplies, into Answers. LineAnswers
 * collects bytes in pending_ and hands whole lines to parseAnswerLine; TerminalAnswers reads
 * single keys and switches the terminal to line editing only while note() runs. Both wait on the
 * input and a stop descriptor together, and the stop wins when both are ready. Notes and quoted
 * input pass through visibleWithin, so they come out in visible form and bounded length.
 */
#include "tools/kelvo-check/answer_source.h"

#include "sim/display/terminal_renderer.h"
#include "base/visible_text.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace kelvo_check {
namespace {

// Bytes of a note read from the terminal: enough for kMaxNoteCharacters of
// any text, since no byte becomes less than one character.
constexpr std::size_t kMaxNoteBytes = kMaxNoteCharacters * 4;
constexpr std::string_view kCutMark = "...";

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Counts the bytes that do not continue a UTF-8 character (10xxxxxx): the two bytes C3 A9 count as
// one.
std::size_t characters(std::string_view utf8) {
    return std::size_t(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

// Visible, and cut to `limit` characters with a mark where it was longer.
std::string visibleWithin(std::string_view raw, std::size_t limit) {
    const std::string shown = sim::visibleText(raw);
    if (characters(shown) <= limit) return shown;
    // The mark's three characters come out of the limit: a limit of 40 leaves 37 columns for the
    // text. `limit` must not be below 3, or the unsigned subtraction wraps.
    return sim::display::fitToColumns(shown, int(limit - kCutMark.size())) + std::string(kCutMark);
}

// Only `word` is folded, so `lower` must be given in lower case.
bool sameWord(std::string_view word, std::string_view lower) {
    return word.size() == lower.size() &&
           std::equal(word.begin(), word.end(), lower.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

Answer unclear(std::string_view given) {
    Answer a;
    a.kind = Answer::Kind::kUnclear;
    a.given = visibleWithin(given, kMaxQuotedCharacters);
    return a;
}

}  // namespace

std::string cleanNote(std::string_view raw) {
    // The one byte beyond kMaxNoteBytes keeps an overlong note recognisable: at four bytes a
    // character at most, that many bytes hold more than kMaxNoteCharacters, so the cut mark is
    // added.
    return visibleWithin(trimmed(raw.substr(0, kMaxNoteBytes + 1)), kMaxNoteCharacters);
}

Answer parseAnswerLine(std::string_view line) {
    const std::string_view text = trimmed(line);
    const auto space = text.find_first_of(" \t");
    const std::string_view word = text.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view() : trimmed(text.substr(space));
    Answer a;
    // Only a no takes a note: "no too dark" is a no with the note "too dark", while "yes please"
    // is unclear and quoted whole. An empty line is unclear as well.
    if (sameWord(word, "n") || sameWord(word, "no")) {
        a.kind = Answer::Kind::kNo;
        a.note = cleanNote(rest);
        return a;
    }
    if (!rest.empty()) return unclear(text);
    if (sameWord(word, "y") || sameWord(word, "yes")) a.kind = Answer::Kind::kYes;
    else if (sameWord(word, "q") || sameWord(word, "quit")) a.kind = Answer::Kind::kQuit;
    else return unclear(text);
    return a;
}

// ---- lines ------------------------------------------------------------------

LineAnswers::Read LineAnswers::readMore() {
    pollfd p[2] = {{stopFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
    for (;;) {
        const int rc = ::poll(p, 2, -1);  // the operator's time: a signal or the input's end ends it
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 || p[0].revents != 0) return rc < 0 ? Read::kEnded : Read::kStopped;
        if (p[1].revents & POLLNVAL) return Read::kEnded;
        break;
    }
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
        pending_.append(buffer, std::size_t(n));
        return Read::kMore;
    }
    // Nothing was read, but nothing ended either; the caller's loop comes back to the poll.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Read::kMore;
    return Read::kEnded;
}

// Serves lines already in pending_ before reading, so one read may answer several calls. With
// "y\nno" and then the end of input, the calls give yes, no (the last line needs no newline) and
// then kEnded.
Answer LineAnswers::next() {
    std::string line;
    for (;;) {
        const auto end = pending_.find('\n');
        const std::size_t length = end == std::string::npos ? pending_.size() : end;
        if (!dropping_) {
            // Only the first kMaxLineBytes of a line are kept. The rest is dropped up to its
            // newline, so the tail of a long line is never taken for the next answer.
            const std::size_t room = kMaxLineBytes - std::min(line.size(), kMaxLineBytes);
            line.append(pending_, 0, std::min(length, room));
            if (line.size() >= kMaxLineBytes && end == std::string::npos) dropping_ = true;
        }
        pending_.erase(0, end == std::string::npos ? pending_.size() : end + 1);
        if (end != std::string::npos || (ended_ && !line.empty())) {
            dropping_ = false;
            return parseAnswerLine(line);
        }
        if (ended_) {
            Answer a;
            a.kind = Answer::Kind::kEnded;
            return a;
        }
        switch (readMore()) {
        case Read::kMore: break;
        case Read::kEnded: ended_ = true; break;
        case Read::kStopped: {
            Answer a;
            a.kind = Answer::Kind::kStopped;
            return a;
        }
        }
    }
}

UnusedAnswers LineAnswers::unused() {
    while (!ended_ && pending_.size() < kMaxUnusedBytes) {
        pollfd p{fd_, POLLIN, 0};
        // A timeout of 0 takes only what is there already. POLLHUP counts too, since a closed pipe
        // may report it alone and the read then finds the end.
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) break;
        char buffer[4096];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended_ = true;
            break;
        }
        pending_.append(buffer, std::size_t(n));
    }
    UnusedAnswers unused;
    std::string_view rest(pending_);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = trimmed(rest.substr(0, end));
        // Blank lines do not count: "y\n\nno\n" gives a count of 2 with "y" as the first. pending_
        // is only looked at, not emptied.
        if (!line.empty() && unused.count++ == 0) unused.first = visibleWithin(line, kMaxQuotedCharacters);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return unused;
}

// ---- the terminal ----------------------------------------------------------------

TerminalAnswers::TerminalAnswers(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    setKeys();
}

TerminalAnswers::~TerminalAnswers() {
    if (changed_) ::tcsetattr(fd_, TCSANOW, &saved_);
}

void TerminalAnswers::setKeys() {
    termios keys = saved_;
    // Without ICANON a key arrives without Enter, and VMIN 1 with VTIME 0 makes a read wait for
    // one byte. The suspend key is off, as it would leave the shell with a terminal in this mode;
    // the interrupt key is left as it was.
    keys.c_lflag &= ~tcflag_t(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    keys.c_cc[VSUSP] = _POSIX_VDISABLE;
    // One success is remembered even if a later call fails, so the destructor still restores the
    // saved settings.
    changed_ = ::tcsetattr(fd_, TCSANOW, &keys) == 0 || changed_;
}

bool TerminalAnswers::waitReadable() {
    pollfd p[2] = {{stopFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
    for (;;) {
        const int rc = ::poll(p, 2, -1);  // the operator's time: a signal ends it
        if (rc < 0 && errno == EINTR) continue;
        // A hang-up counts as readable, and the read that follows reports it as the end. A poll
        // that fails counts as a stop.
        return rc > 0 && p[0].revents == 0;
    }
}

void TerminalAnswers::forgetTypedAhead() { ::tcflush(fd_, TCIFLUSH); }

Answer TerminalAnswers::next() {
    Answer a;
    for (;;) {
        if (!waitReadable()) {
            a.kind = Answer::Kind::kStopped;
            return a;
        }
        // Room for several bytes, so that an arrow key's escape sequence normally arrives as one
        // unclear answer, not three. Only the first byte decides.
        char keys[16];
        const ssize_t n = ::read(fd_, keys, sizeof keys);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            a.kind = Answer::Kind::kEnded;  // the terminal hung up
            return a;
        }
        switch (std::tolower(static_cast<unsigned char>(keys[0]))) {
        case 'y': a.kind = Answer::Kind::kYes; return a;
        case 'q': a.kind = Answer::Kind::kQuit; return a;
        case 'n':
            a.kind = Answer::Kind::kNo;
            a.noteFollows = true;
            return a;
        default: return unclear(std::string_view(keys, std::size_t(n)));
        }
    }
}

std::optional<std::string> TerminalAnswers::note() {
    // The terminal's own line editing for the note, as the shell would have it.
    termios line = saved_;
    line.c_lflag |= ICANON | ECHO;
    line.c_cc[VSUSP] = _POSIX_VDISABLE;
    ::tcsetattr(fd_, TCSANOW, &line);
    std::string raw;
    std::optional<std::string> result;
    for (;;) {
        // A stop leaves the result empty, which sets it apart from an empty note.
        if (!waitReadable()) break;
        char buffer[512];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        const std::string_view got(buffer, n > 0 ? std::size_t(n) : 0);
        const auto end = got.find('\n');
        // Keeps at most kMaxNoteBytes + 1 bytes, enough for cleanNote to see that the note was too
        // long; the rest is read and dropped up to the newline, so it cannot answer the next
        // question.
        raw.append(got.substr(0, std::min(end, kMaxNoteBytes + 1 - std::min(raw.size(), kMaxNoteBytes + 1))));
        if (n <= 0 || end != std::string_view::npos) {
            result = cleanNote(raw);
            break;
        }
    }
    // Reached after a stop as well as after a note, so next() finds the terminal in key mode
    // again.
    setKeys();
    return result;
}

std::unique_ptr<AnswerSource> answersFromStandardInput(int stopFd) {
    // Only a terminal has key settings to change; a pipe or file is read by lines.
    if (::isatty(STDIN_FILENO)) return std::make_unique<TerminalAnswers>(STDIN_FILENO, stopFd);
    return std::make_unique<LineAnswers>(STDIN_FILENO, stopFd);
}

}  // namespace kelvo_check
