// The operator's answers as kelvo-check reads them: a line's words, a note
// kept bounded and harmless, and lines from a pipe that may be long, end
// without a line end, or be cut short by a signal.
#include "tools/kelvo-check/answer_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

using kelvo_check::Answer;
using Kind = kelvo_check::Answer::Kind;

struct LineCase {
    const char* line;
    Kind kind;
    std::string note;
};

TEST(AnswerLine, IsReadAsTheOperatorMeantIt) {
    // The answer has to be a whole word, in any case and with blanks and the carriage return
    // around it ignored, so "nope" and "yn" are unclear. Only a no may carry more text; after y or
    // q it makes the answer unclear. Control bytes in a note turn into caret notation, 0x07 into
    // ^G, while UTF-8 letters pass unchanged.
    const LineCase cases[] = {
        {"y", Kind::kYes, ""},
        {"  YES \r", Kind::kYes, ""},
        {"n", Kind::kNo, ""},
        {"No", Kind::kNo, ""},
        {"n the circle is too small", Kind::kNo, "the circle is too small"},
        {"N\t  left edge missing  \r", Kind::kNo, "left edge missing"},
        {"n bell\x07 and \x1b[2J", Kind::kNo, "bell^G and ^[[2J"},
        {"n Umlaute \xC3\xA4\xC3\xB6 bleiben", Kind::kNo, "Umlaute \xC3\xA4\xC3\xB6 bleiben"},
        {"q", Kind::kQuit, ""},
        {"QUIT", Kind::kQuit, ""},
        {"", Kind::kUnclear, ""},
        {"maybe", Kind::kUnclear, ""},
        {"nope", Kind::kUnclear, ""},
        {"y but the edge", Kind::kUnclear, ""},
        {"q now", Kind::kUnclear, ""},
        {"yn", Kind::kUnclear, ""},
    };
    for (const auto& c : cases) {
        const Answer a = kelvo_check::parseAnswerLine(c.line);
        EXPECT_EQ(a.kind, c.kind) << "\"" << c.line << "\"";
        EXPECT_EQ(a.note, c.note) << "\"" << c.line << "\"";
        EXPECT_FALSE(a.noteFollows) << "a line carries its note itself";
    }
}

TEST(AnswerLine, QuotesAnUnclearAnswerVisiblyAndShort) {
    const Answer a = kelvo_check::parseAnswerLine("\x1b]0;title\x07" + std::string(500, 'x'));
    ASSERT_EQ(a.kind, Kind::kUnclear);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(a.given.rfind("^[]0;title^G", 0), 0u) << a.given;
    EXPECT_LE(a.given.size(), kelvo_check::kMaxQuotedCharacters);
    EXPECT_EQ(a.given.substr(a.given.size() - 3), "...");
}

// Characters, not bytes, count; the cut never splits one.
TEST(AnswerNote, IsCutToItsBoundAtACharacter) {
    // 300 letters of two bytes each. The kept part must therefore have an even length and consist
    // of whole pairs.
    std::string umlauts;
    for (int i = 0; i < 300; ++i) umlauts += "\xC3\xBC";
    const std::string note = kelvo_check::cleanNote(umlauts);
    ASSERT_EQ(note.substr(note.size() - 3), "...");
    const std::string kept = note.substr(0, note.size() - 3);
    ASSERT_EQ(kept.size() % 2, 0u);
    for (std::size_t i = 0; i < kept.size(); i += 2) ASSERT_EQ(kept.substr(i, 2), "\xC3\xBC") << "at byte " << i;
    // The three dots count towards the bound, so they take the place of three letters.
    EXPECT_EQ(kept.size() / 2 + 3, kelvo_check::kMaxNoteCharacters);

    const std::string exact(kelvo_check::kMaxNoteCharacters, 'a');
    EXPECT_EQ(kelvo_check::cleanNote(exact), exact) << "a note of exactly the bound is kept whole";
    // Each control byte becomes two characters: the bound holds after that.
    const std::string controls = kelvo_check::cleanNote(std::string(150, '\x01'));
    EXPECT_EQ(controls.size(), kelvo_check::kMaxNoteCharacters);
    EXPECT_EQ(controls.find('\x01'), std::string::npos);
}

// Owns both ends of a pipe and closes them at the end of the test; -1 marks an end that is already
// closed.
class Pipe {
public:
    Pipe() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
    ~Pipe() {
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    int readEnd() const { return fds_[0]; }
    // Nobody reads while the test writes, so the bytes must fit in the pipe's buffer or this call
    // would block for good.
    void write(const std::string& bytes) {
        ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void closeWriteEnd() {
        ::close(fds_[1]);
        // Without this the destructor would close the same number again, which by then may belong
        // to another open file.
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
};

TEST(LineAnswers, TakeLinesInTurnCutALongOneAndEndWithTheInput) {
    Pipe input, stop;
    kelvo_check::LineAnswers answers(input.readEnd(), stop.readEnd());
    // Longer than the line's bound and than one read: the rest of it is dropped,
    // not taken for the next answer.
    input.write("y\r\nn " + std::string(40000, 'x') + " q\nq\nn the last line has no end");
    input.closeWriteEnd();
    EXPECT_EQ(answers.next().kind, Kind::kYes);
    // The " q" that ends this long line is part of the dropped rest. The quit expected next comes
    // from the line after it.
    const Answer longOne = answers.next();
    EXPECT_EQ(longOne.kind, Kind::kNo);
    EXPECT_LE(longOne.note.size(), kelvo_check::kMaxNoteCharacters);
    EXPECT_EQ(answers.next().kind, Kind::kQuit);
    const Answer last = answers.next();
    EXPECT_EQ(last.kind, Kind::kNo);
    EXPECT_EQ(last.note, "the last line has no end");
    EXPECT_EQ(answers.next().kind, Kind::kEnded);
    EXPECT_EQ(answers.next().kind, Kind::kEnded) << "the end stays the end";
}

TEST(LineAnswers, AStopEndsTheWaitForAnAnswer) {
    Pipe input, stop;  // the input stays open and says nothing
    kelvo_check::LineAnswers answers(input.readEnd(), stop.readEnd());
    // The delay gives next() time to be waiting already when the stop arrives.
    std::thread signal([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.write("s");
    });
    const auto began = std::chrono::steady_clock::now();
    // A check that returned early here would destroy a thread not yet joined, which ends the whole
    // program, so the checks before the join only report.
    EXPECT_EQ(answers.next().kind, Kind::kStopped);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
    signal.join();
}

}  // namespace
