// Where the operator's answers to "Does the panel show this?" come from:
// the terminal (one key, and after n a note typed as a line), or, where
// standard input is no terminal, its lines ("y", "n", "n NOTE", "q"), so
// that a station's own program can answer.  Every wait also ends when the
// stop descriptor (the signal pipe) becomes readable, and nothing kept
// grows with what comes: a line or a note beyond its bound is cut.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_ANSWER_SOURCE_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_ANSWER_SOURCE_H

#include <termios.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo_check {

struct Answer {
    enum class Kind : uint8_t {
        kYes,
        kNo,
        kQuit,
        kUnclear,  // neither: asked again
        kEnded,    // standard input ended
        kStopped,  // a signal asked the check to end
    };
    Kind kind = Kind::kUnclear;
    std::string note;         // kNo from a line: the note after it, made visible and bounded
    bool noteFollows = false;  // kNo from the terminal: the note is typed next (see AnswerSource::note())
    std::string given;        // kUnclear: what came, made visible and bounded, to quote it
};

// A note is kept to this many characters (after control bytes are made
// visible); what goes beyond is cut and marked so.
inline constexpr std::size_t kMaxNoteCharacters = 200;
// An unclear answer is quoted to this many characters.
inline constexpr std::size_t kMaxQuotedCharacters = 40;

// One line's answer: y, yes, n, no, q or quit in any case, and after n or
// no, past a space, the note; spaces around it and a CR at its end do not
// count.  Anything else is unclear.
Answer parseAnswerLine(std::string_view line);

// The operator's words as the record keeps them: control bytes visible
// (base/visible_text.h), spaces around trimmed, at most
// kMaxNoteCharacters characters, never cut inside a UTF-8 character.
std::string cleanNote(std::string_view raw);

// Answers that the run did not need: how many, and the first as it was
// given (visible and short), to be said at the end.
struct UnusedAnswers {
    std::size_t count = 0;
    std::string first;
};

class AnswerSource {
public:
    virtual ~AnswerSource() = default;

    // Before a question is put: what was typed on a terminal so far is
    // discarded, so that no key meant for something else answers a picture
    // not yet seen.  Lines are kept: a program may give its answers ahead.
    virtual void forgetTypedAhead() {}
    // The next answer.
    virtual Answer next() = 0;
    // After a kNo with noteFollows: the note, typed as a line (echoed, the
    // terminal's own line editing); none when a signal came first.
    virtual std::optional<std::string> note() { return std::string(); }
    // Whether the answers come from a terminal, on which the picture is
    // drawn full screen.
    virtual bool isTerminal() const = 0;
    // Once no question is left: the answers given ahead that none took (keys
    // typed on a terminal answer nothing, and are no such answers).
    virtual UnusedAnswers unused() { return {}; }
};

// Lines from `fd`.  A line is kept to kMaxLineBytes; the rest of it is read
// and dropped.
class LineAnswers : public AnswerSource {
public:
    static constexpr std::size_t kMaxLineBytes = 1024;

    LineAnswers(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}

    Answer next() override;
    bool isTerminal() const override { return false; }
    // What was read ahead and what standard input holds now, without
    // waiting for more (a program still writing may answer later); at most
    // kMaxUnusedBytes are looked at.
    UnusedAnswers unused() override;
    static constexpr std::size_t kMaxUnusedBytes = 64 * 1024;

private:
    enum class Read : uint8_t { kMore, kEnded, kStopped };
    Read readMore();

    const int fd_;
    const int stopFd_;
    std::string pending_;  // read, not yet taken; at most one line's bound and one read beyond
    bool dropping_ = false;  // the line under way went past its bound
    bool ended_ = false;
};

// Keys from the terminal at `fd`.  For as long as it lives the terminal
// reads key by key without echo, and its suspend key does nothing (a
// stopped check would leave its questions drawn); the interrupt and quit
// keys still give their signals.  The terminal's own settings come back at
// its end.
class TerminalAnswers : public AnswerSource {
public:
    TerminalAnswers(int fd, int stopFd);
    ~TerminalAnswers() override;
    TerminalAnswers(const TerminalAnswers&) = delete;
    TerminalAnswers& operator=(const TerminalAnswers&) = delete;

    void forgetTypedAhead() override;
    Answer next() override;
    std::optional<std::string> note() override;
    bool isTerminal() const override { return true; }

private:
    // Waits until `fd_` is readable; false when the stop came first.
    bool waitReadable();
    void setKeys();

    const int fd_;
    const int stopFd_;
    termios saved_{};
    bool changed_ = false;
};

// The answers for this process: from its terminal when standard input is
// one, otherwise from standard input's lines.
std::unique_ptr<AnswerSource> answersFromStandardInput(int stopFd);

}  // namespace kelvo_check

#endif
