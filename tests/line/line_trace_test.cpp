/*
 * Feeds bytes to a line tracer by hand, in both directions and with made-up times, and checks the
 * records that come out. No real clock runs: a test moves the time itself, and the tracer learns
 * of silence only when a test calls idle(). Records reach the tests through a callback and are
 * mostly compared as short strings with direction, hex bytes and meaning. The table covers how
 * frames, replies and text runs are split and described, and the tests after it cover times, quiet
 * limits, settings, link events and the layout of the log.
 */
#include "sim/line/line_trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace sim {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using std::chrono::milliseconds;

constexpr Nanos kByteGap = milliseconds(1);  // well inside the quiet time

// "to 1B 47 43 | GC"; "+N" when N bytes are not shown.
std::string brief(const TraceRecord& r) {
    // Indexed by the numeric value of TraceDirection, so the order here must be that of the enum,
    // with kSettings shown as "line". A new enumerator needs an entry, or the lookup reads past
    // the end.
    static constexpr const char* kDirection[] = {"to", "from", "line", "link", "silence"};
    std::string out = kDirection[static_cast<int>(r.direction)];
    // Unsigned, so a byte such as 0x80 prints as 80 and not as a sign-extended FFFFFF80. That also
    // keeps the text within the four chars of hex: a space, two digits and the terminating NUL.
    for (unsigned char b : r.bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", b);
        out += hex;
    }
    // The comparison comes first because the subtraction is unsigned and would wrap if length were
    // the smaller.
    if (r.length > r.bytes.size()) out += " +" + std::to_string(r.length - r.bytes.size());
    return out + " | " + r.meaning;
}

struct Chunk {
    TraceDirection direction;
    std::string bytes;
};

// Divisors count down from 115200 baud, so 6 gives 19200. Parity and stop bits keep their
// defaults, which the tracer describes as N and 1.
LineSettings at19200() {
    LineSettings s;
    s.divisor = 6;
    s.dataBits = 8;
    s.dtr = s.rts = true;
    return s;
}

// The callback holds a pointer to this object, so a Recorder must stay where it was made and not
// be copied. records is declared before tracer, so it is constructed first and destroyed last, and
// the callback has a live vector for the whole life of the tracer.
struct Recorder {
    Recorder() { tracer.settingsChanged(at19200()); }

    std::vector<TraceRecord> records;
    LineTracer tracer{[this](const TraceRecord& r) { records.push_back(r); }};
    // The time the next byte will carry. Tests set it directly to make a pause.
    Nanos now{0};

    // Gives each byte its own time and steps the clock after it, so when feed() returns, now is
    // one gap past the last byte. Feeding "ab" from 0 puts the bytes at 0 and 1 ms and leaves now
    // at 2 ms. It never calls idle(), so nothing ends here through silence.
    void feed(const Chunk& chunk) {
        for (char c : chunk.bytes) {
            if (chunk.direction == TraceDirection::kToDisplay) tracer.toDisplay(uint8_t(c), now);
            else tracer.fromDisplay(uint8_t(c), now);
            now += kByteGap;
        }
    }

    // Without the settings record that the first byte brings.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& r : records)
            if (r.direction != TraceDirection::kSettings) out.push_back(brief(r));
        return out;
    }
};

// "78 78 78" for hexRepeat("78", 3).
std::string hexRepeat(const std::string& pair, std::size_t count) {
    // No space in front of the first pair: the expected strings bring their own, as in "to " +
    // hexRepeat("78", 100).
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += (i ? " " : "") + pair;
    return out;
}

// A plain literal turns into a std::string only up to its first NUL, so a chunk with a NUL inside
// has to be built with an explicit length.
Chunk to(std::string bytes) { return {TraceDirection::kToDisplay, std::move(bytes)}; }
Chunk from(std::string bytes) { return {TraceDirection::kFromDisplay, std::move(bytes)}; }

struct Case {
    const char* name;
    std::vector<Chunk> chunks;
    std::vector<std::string> expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LineTraceTable : public ::testing::TestWithParam<Case> {};

TEST_P(LineTraceTable, RecordsEachFrameAndRun) {
    Recorder rec;
    for (const auto& chunk : GetParam().chunks) rec.feed(chunk);
    // Closes whatever is still open. Without it a trailing text run such as "cd", or a frame cut
    // short by the end of the input, would leave no record.
    rec.tracer.finish();
    EXPECT_THAT(rec.lines(), ElementsAreArray(GetParam().expected));
}

// Each expected string is one record, in the order of the frames' first bytes. The limits show in
// pairs: x 239 passes and x 240 is off the screen. An overlong reply is given up at 64 bytes, ESC
// and 63 of the 70 x's, and the other 7 with the semicolon become stray bytes. Literals are split
// after \x1b where the next letter is a hex digit, as in "\x1b" "E?F", since the escape would
// swallow the E; "\0" "2;" is split because an octal escape would take the 2.
const Case kCases[] = {
    // To the display.
    {"Command", {to("\x1bGP8,45;")}, {"to 1B 47 50 38 2C 34 35 3B | GP 8,45"}},
    {"GraphicsText", {to("\x1bGTGRAPHIK\x04")}, {"to 1B 47 54 47 52 41 50 48 49 4B 04 | GT \"GRAPHIK\""}},
    {"TextRunEndsAtEsc", {to("Hallo\x1bGC")}, {"to 48 61 6C 6C 6F | text \"Hallo\"", "to 1B 47 43 | GC"}},
    {"TextRunEndsAfterLineEnd", {to("ab\rcd")}, {"to 61 62 0D | text \"ab\\x0d\"", "to 63 64 | text \"cd\""}},
    {"LongTextRunIsWhole", {to(std::string(100, 'x'))}, {"to " + hexRepeat("78", 100) + " | text \"" + std::string(100, 'x') + "\""}},
    {"TooLongTextRunGoesOnBetweenTwoWords",
     {to(std::string(250, 'x') + " yyyyyyyy zz")},
     {"to " + hexRepeat("78", 250) + " 20 | text \"" + std::string(250, 'x') + " \"",
      "to " + hexRepeat("79", 8) + " 20 7A 7A | text \"yyyyyyyy zz\""}},
    {"LongGraphicsTextIsWhole",
     {to("\x1bGT" + std::string(40, 'A') + "\x04")},
     {"to 1B 47 54 " + hexRepeat("41", 40) + " 04 | GT \"" + std::string(40, 'A') + "\""}},
    {"UnknownLetters",
     {to("\x1bXY1,2;Z")},
     {"to 1B 58 59 31 2C 32 3B | malformed \"\\x1bXY1,2;\": unknown command XY", "to 5A | text \"Z\""}},
    {"BrokenFrameEndsAtTheFirstByteThatIsNoFrameByte",
     {to("\x1bQhi")},
     {"to 1B 51 | malformed \"\\x1bQ\": unknown command Q", "to 68 69 | text \"hi\""}},
    {"MissingSemicolonBeforeTheNextEsc",
     {to("\x1bGP1,2\x1bGC")},
     {"to 1B 47 50 31 2C 32 | malformed \"\\x1bGP1,2\": GP cut short by ESC", "to 1B 47 43 | GC"}},
    {"EscInsideGraphicsText",
     {to("\x1bGTab\x1bGC")},
     {"to 1B 47 54 61 62 | malformed \"\\x1bGTab\": GT text cut short by ESC (no EOT)", "to 1B 47 43 | GC"}},
    {"TooFewNumbers", {to("\x1bGP;")}, {"to 1B 47 50 3B | malformed \"\\x1bGP;\": GP needs 2 numbers, got 0"}},
    {"EmptyNumber", {to("\x1bGL5,;")}, {"to 1B 47 4C 35 2C 3B | malformed \"\\x1bGL5,;\": GL: the 2nd number is empty"}},
    {"PointOffTheRight", {to("\x1bGP240,10;")}, {"to 1B 47 50 32 34 30 2C 31 30 3B | GP 240,10: x 240 is off the screen (0-239)"}},
    {"PointsOffBothWays",
     {to("\x1bGfR-1,64;")},
     {"to 1B 47 66 52 2D 31 2C 36 34 3B | GfR -1,64: x -1 is off the screen (0-239), y 64 is off the screen (0-63)"}},
    {"CornerOnTheScreen", {to("\x1bGR239,63;")}, {"to 1B 47 52 32 33 39 2C 36 33 3B | GR 239,63"}},
    {"RadiusIsNoPoint", {to("\x1bGK300;")}, {"to 1B 47 4B 33 30 30 3B | GK 300"}},
    {"ParameterlessCommandGivenParameters", {to("\x1bGC5;")}, {"to 1B 47 43 | GC", "to 35 3B | text \"5;\""}},
    {"FrameCutShortAtTheEnd", {to("\x1bGP5")}, {"to 1B 47 50 35 | unfinished \"\\x1bGP5\""}},
    // From the display.
    {"Reply", {from("\x1b?V1.23;")}, {"from 1B 3F 56 31 2E 32 33 3B | reply ?V \"1.23\""}},
    {"ReplyToAThreeLetterQuery", {from("\x1bT?P3,1;")}, {"from 1B 54 3F 50 33 2C 31 3B | reply T?P \"3,1\""}},
    {"AckAndNak", {from("\x06\x15")}, {"from 06 | ACK", "from 15 | NAK"}},
    {"ReplyToNoKnownQuery", {from("\x1bXY12;")}, {"from 1B 58 59 31 32 3B | reply \"XY12\""}},
    {"NulInTheAnswer", {from(std::string("\x1b?V1\0" "2;", 7))}, {"from 1B 3F 56 31 00 32 3B | reply ?V \"1\\x002\""}},
    {"StrayBytes", {from("ok\x06")}, {"from 6F 6B | unknown \"ok\"", "from 06 | ACK"}},
    {"EscCutsAReplyShort",
     {from("\x1b?V1\x1b?V2;")},
     {"from 1B 3F 56 31 | malformed \"\\x1b?V1\": reply cut short by ESC", "from 1B 3F 56 32 3B | reply ?V \"2\""}},
    {"OverlongReply",
     {from("\x1b" + std::string(70, 'x') + ";")},
     {"from 1B " + hexRepeat("78", 63) + " | malformed \"\\x1b" + std::string(63, 'x') +
          "\": reply longer than 64 bytes without ';'",
      "from " + hexRepeat("78", 7) + " 3B | unknown \"xxxxxxx;\""}},
    {"ReplyCutShortAtTheEnd", {from("\x1b?V1.2")}, {"from 1B 3F 56 31 2E 32 | unfinished \"\\x1b?V1.2\""}},
    // Both ways.
    {"RunsEndWhenTheOtherSideSpeaks",
     {to("ab"), from("\x06"), to("cd")},
     {"to 61 62 | text \"ab\"", "from 06 | ACK", "to 63 64 | text \"cd\""}},
    {"AFrameGoesOnAcrossTheOtherSideAndKeepsItsPlaceInTime",
     {to("\x1bGP1"), from("\x06"), to(",2;")},
     {"to 1B 47 50 31 2C 32 3B | GP 1,2", "from 06 | ACK"}},
    {"QueryAndItsReply",
     {to("\x1b" "E?F"), from("\x1b" "E?F2048;")},
     {"to 1B 45 3F 46 | E?F", "from 1B 45 3F 46 32 30 34 38 3B | reply E?F \"2048\""}},
};

// The case name becomes part of the test name, so it has to be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Frames, LineTraceTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineTrace, ARecordCarriesTheTimeOfItsFirstByte) {
    Recorder rec;
    rec.now = milliseconds(100);
    rec.feed(to("\x1bGC"));
    rec.now = milliseconds(250);
    rec.feed(from("\x06"));
    // An assertion and not an expectation, because the lines below index the vector. The three are
    // the settings, the GC frame and the ACK.
    ASSERT_EQ(rec.records.size(), 3u);
    EXPECT_EQ(rec.records[0].direction, TraceDirection::kSettings);
    // The frame's bytes went at 100, 101 and 102 ms, and the record has the first of these, though
    // it could only be complete at the last.
    EXPECT_EQ(rec.records[1].at, milliseconds(100));
    EXPECT_EQ(rec.records[2].at, milliseconds(250));
}

TEST(LineTrace, AQuietLineEndsARunOnce) {
    Recorder rec;
    rec.feed(to("ab"));  // the last byte at 1 ms
    // Counted from the last byte, not the first. At 19200 baud the minimum applies; a slow line
    // gets a longer time that depends on its frame time.
    const Nanos quietAt = milliseconds(1) + LineTracer::kMinQuietTime;
    EXPECT_EQ(rec.tracer.quietDeadline(), quietAt);
    // One nanosecond early nothing ends, and at the deadline itself the run does, so the limit is
    // inclusive. The return value tells whether this call ended something.
    EXPECT_FALSE(rec.tracer.idle(quietAt - Nanos(1)));
    EXPECT_THAT(rec.lines(), ElementsAre());
    EXPECT_TRUE(rec.tracer.idle(quietAt));
    EXPECT_THAT(rec.lines(), ElementsAre("to 61 62 | text \"ab\""));
    EXPECT_FALSE(rec.tracer.idle(quietAt + milliseconds(100)));
    // Nanos::max() means that nothing is waiting for silence.
    EXPECT_EQ(rec.tracer.quietDeadline(), Nanos::max());

    rec.now = milliseconds(500);
    rec.feed(to("cd"));
    rec.tracer.finish();
    EXPECT_THAT(rec.lines(), ElementsAre("to 61 62 | text \"ab\"", "to 63 64 | text \"cd\""));
    // The new run has its own start time and takes nothing over from the run that silence ended.
    EXPECT_EQ(rec.records.back().at, milliseconds(500));
}

// The frame is noted while the display still waits for its rest, not when
// the next frame begins; the rest, when it comes, completes it as usual.
TEST(LineTrace, NotesAFrameLeftUnfinishedOnceTheLineIsQuiet) {
    // Both directions keep a half-received frame of their own, so the same course is checked for a
    // command and for a reply.
    for (const Chunk& start : {to("\x1bGP5"), from("\x1b?V1")}) {
        SCOPED_TRACE(start.bytes);
        Recorder rec;
        rec.feed(start);
        // feed() has already stepped past the last byte, so one gap is taken back to get its time.
        const Nanos lastByte = rec.now - kByteGap;
        const Nanos due = lastByte + LineTracer::kUnfinishedAfter;
        // Two limits run from the same last byte. The shorter one returns true without giving a
        // record, and the deadline then moves on to the longer one, at which the frame is noted.
        EXPECT_TRUE(rec.tracer.idle(lastByte + LineTracer::kMinQuietTime));  // the burst ends, the frame stays
        EXPECT_THAT(rec.lines(), ElementsAre());
        EXPECT_EQ(rec.tracer.quietDeadline(), due);
        EXPECT_FALSE(rec.tracer.idle(due - Nanos(1)));
        EXPECT_TRUE(rec.tracer.idle(due));
        EXPECT_FALSE(rec.tracer.idle(due + milliseconds(500)));  // once
        EXPECT_EQ(rec.tracer.quietDeadline(), Nanos::max());
        const bool toDisplay = start.direction == TraceDirection::kToDisplay;
        rec.now = due + milliseconds(600);
        // The rest comes 600 ms after the note was due. Its semicolon completes the frame, so no
        // finish() is needed to get the record.
        rec.feed(toDisplay ? to(",7;") : from(";"));
        const std::string head = toDisplay ? "to 1B 47 50 35 | " : "from 1B 3F 56 31 | ";
        const std::string quoted = toDisplay ? "\"\\x1bGP5\"" : "\"\\x1b?V1\"";
        // The first bytes appear twice: once in the note and again in the complete frame, which is
        // recorded whole and does not start at the late bytes.
        EXPECT_THAT(rec.lines(), ElementsAre(head + "unfinished " + quoted + ": nothing more for 1000 ms, the rest is awaited",
                                             toDisplay ? "to 1B 47 50 35 2C 37 3B | GP 5,7"
                                                       : "from 1B 3F 56 31 3B | reply ?V \"1\""));
    }
}

TEST(LineTrace, LogsLinkEventsInOrderWithTheBytes) {
    Recorder rec;
    rec.feed(to("ab"));
    // The event ends the open text run, so "ab" is recorded before it and "c" starts a run of its
    // own. Otherwise the log would show one run "abc" that hides where the link broke.
    rec.tracer.linkEvent("connection closed by the peer: closed by the peer", rec.now);
    rec.feed(to("c"));
    rec.tracer.finish();
    std::vector<std::string> all;
    for (const auto& r : rec.records) all.push_back(brief(r));
    EXPECT_THAT(all, ElementsAre("line | 19200 baud 8N1, DTR on, RTS on", "to 61 62 | text \"ab\"",
                                 "link | connection closed by the peer: closed by the peer", "to 63 | text \"c\""));
}

TEST(LineTrace, QuietTimeGrowsWithTheFrameTimeOfASlowLine) {
    Recorder rec;
    LineSettings slow;
    slow.divisor = 384;  // 300 baud: 10 bits take 33.3 ms
    slow.dataBits = 8;
    rec.tracer.settingsChanged(slow);
    rec.feed(to("a"));
    // The byte goes at time 0, so the deadline equals the quiet time itself. The frame time is cut
    // to whole nanoseconds before it is multiplied; rounding only after the multiplication could
    // miss this exact value.
    EXPECT_EQ(rec.tracer.quietDeadline(), LineTracer::kQuietFrames * Nanos(33'333'333));
}

TEST(LineTrace, LogsTheSettingsWhenBytesFirstMoveUnderThem) {
    Recorder rec;
    const LineSettings s = at19200();
    LineSettings passing = s;  // a half-written change that no byte sees
    passing.breakOn = true;
    rec.tracer.settingsChanged(passing);
    // Back to the settings that were in force, still before a byte has moved, so the break must
    // not show up in the log.
    rec.tracer.settingsChanged(s);
    rec.feed(to("\x1bGC"));
    // A byte in the other direction under the same settings brings no second settings record.
    rec.feed(from("\x06"));
    LineSettings slower = s;
    slower.divisor = 12;
    rec.tracer.settingsChanged(slower);
    // 115200 / 12 is 9600 baud. The new settings are logged in front of this frame, not at the
    // moment of the change. GH takes no parameters and is complete with its last letter, so
    // finish() is not needed.
    rec.feed(to("\x1bGH"));
    std::vector<std::string> all;
    for (const auto& r : rec.records) all.push_back(brief(r));
    EXPECT_THAT(all, ElementsAre("line | 19200 baud 8N1, DTR on, RTS on", "to 1B 47 43 | GC", "from 06 | ACK",
                                 "line | 9600 baud 8N1, DTR on, RTS on", "to 1B 47 48 | GH"));
}

TEST(LineTrace, DescribesSettings) {
    struct Row {
        LineSettings settings;
        const char* expected;
    };
    LineSettings odd;
    odd.divisor = 7;
    odd.dataBits = 7;
    odd.parity = 'E';
    odd.stopBits = 2;
    odd.breakOn = true;
    LineSettings reset;  // divisor latch 0
    reset.dataBits = 5;
    // Divisor 7 gives 115200 / 7 = 16457.14, shown with one decimal. A latch of 0 counts as 65536,
    // so the rate is 115200 / 65536 = 1.76, shown as 1.8, and there is no division by zero.
    const Row rows[] = {
        {odd, "16457.1 baud 7E2, DTR off, RTS off, break"},
        {reset, "1.8 baud 5N1, DTR off, RTS off"},
    };
    for (const auto& row : rows) EXPECT_EQ(describeSettings(row.settings), row.expected);
}

TEST(LineTrace, FormatsALogLine) {
    // Times are nanoseconds and print as milliseconds with three decimals: 612'042'000 becomes
    // 612.042. The hex column is padded so that the meaning starts at a fixed place; a settings
    // record has no bytes and its text starts where the hex would.
    const TraceRecord command{Nanos(612'042'000), TraceDirection::kToDisplay, "\x1b!C1;", 5, "!C 1"};
    EXPECT_EQ(formatTraceRecord("COM2", command),
              "     612.042  COM2  to    1B 21 43 31 3B                       !C 1");
    const TraceRecord settings{Nanos(1'500'000), TraceDirection::kSettings, "", 0, "19200 baud 8N1, DTR on, RTS on"};
    EXPECT_EQ(formatTraceRecord("COM1", settings), "       1.500  COM1  line  19200 baud 8N1, DTR on, RTS on");
}

// Line histories as the trace file shows them: the meaning always in the
// same column and within 120 columns, long ones going on in the lines
// below, split between words; silence said; link events in time order.
TEST(LineTrace, HistoriesReadInFixedColumnsAndTimeOrder) {
    struct Step {
        enum Kind { kTo, kFrom, kLink, kWait } kind;
        std::string bytes;  // kLink: the text; kWait: nothing
        Nanos gap;          // after the step
    };
    struct History {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> expected;  // the lines after the settings line
    };
    const std::string text100 =
        "Font 3 (8x16) zeigt die Zeichen in voller Hoehe, dann folgt Font 5 mit fetter Schrift bis zum Rand!.";
    // The times follow from the steps. The query's bytes go at 0, 1 and 2 ms, so its silence is
    // dated 2 + 1000 = 1002 ms, although idle() is next called only at 1504. In the refused
    // connection the second frame starts at 8 ms and the event falls at 16, between its bytes; the
    // frame is still completed and keeps its place before the event.
    const History histories[] = {
        {"a query left unanswered",
         {{Step::kTo, "\x1b?V", milliseconds(1)}, {Step::kWait, "", milliseconds(1500)}},
         {"       0.000  COM1  to    1B 3F 56                             ?V",
          "    1002.000  COM1  from                                       no reply to ?V after 1000 ms"}},
        {"an erase has its own longer limit",
         {{Step::kTo, "\x1b" "EE", milliseconds(1)}, {Step::kWait, "", milliseconds(5000)},
          {Step::kFrom, "\x06", milliseconds(1)}},
         {"       0.000  COM1  to    1B 45 45                             EE",
          "    5004.000  COM1  from  06                                   ACK"}},
        {"a refused connection between two frames, in the middle of the second",
         {{Step::kTo, "\x1bGC", milliseconds(5)}, {Step::kTo, "\x1bGP1,", milliseconds(3)},
          {Step::kLink, "connection refused", milliseconds(2)}, {Step::kTo, "2;", milliseconds(1)}},
         {"       0.000  COM1  to    1B 47 43                             GC",
          "       8.000  COM1  to    1B 47 50 31 2C 32 3B                 GP 1,2",
          "      16.000  COM1  link  connection refused"}},
        {"a 100-byte text run",
         {{Step::kTo, text100, milliseconds(1)}},
         {"       0.000  COM1  to    46 6F 6E 74 20 33 20 28 38 78 31 36  text \"Font 3 (8x16) zeigt die Zeichen in voller Hoehe,",
          "                          29 20 7A 65 69 67 74 20 64 69 65 20  dann folgt Font 5 mit fetter Schrift bis zum Rand!.\"",
          "                          5A 65 69 63 68 65 6E 20 69 6E 20 76",
          "                          6F 6C 6C 65 72 20 ... (100 bytes)"}},
        {"a long frame",
         {{Step::kTo, "\x1bGT" + std::string(60, 'A') + "\x04", milliseconds(1)}},
         {"       0.000  COM1  to    1B 47 54 41 41 41 41 41 41 41 41 41  GT",
          "                          41 41 41 41 41 41 41 41 41 41 41 41  \"" + std::string(56, 'A'),
          "                          41 41 41 41 41 41 41 41 41 41 41 41  AAAA\"",
          "                          41 41 41 41 41 41 41 ... (64 bytes)"}},
    };
    for (const History& h : histories) {
        SCOPED_TRACE(h.name);
        std::vector<std::string> lines;
        LineTracer tracer([&](const TraceRecord& r) {
            if (r.direction == TraceDirection::kSettings) return;
            std::string text = formatTraceRecord("COM1", r);
            // Splits a record into its lines. The last piece has no newline, so find() gives npos,
            // which min() turns into the end of the text; at then passes the size and the loop
            // stops. A trailing newline would add an empty line and fail the comparison.
            for (std::size_t at = 0; at <= text.size();) {
                const std::size_t end = std::min(text.find('\n', at), text.size());
                lines.push_back(text.substr(at, end - at));
                at = end + 1;
            }
        });
        tracer.settingsChanged(at19200());
        Nanos now{0};
        for (const Step& step : h.steps) {
            for (char c : step.bytes) {
                if (step.kind == Step::kTo) tracer.toDisplay(uint8_t(c), now);
                if (step.kind == Step::kFrom) tracer.fromDisplay(uint8_t(c), now);
                // Each byte takes 1 ms. The text of a link event is not sent over the line and
                // takes no time.
                if (step.kind != Step::kLink) now += milliseconds(1);
            }
            if (step.kind == Step::kLink) tracer.linkEvent(step.bytes, now);
            now += step.gap;
            // Lets silence be noticed once after each step, with the gap already included.
            tracer.idle(now);
        }
        tracer.finish();
        EXPECT_THAT(lines, ElementsAreArray(h.expected));
        for (const auto& line : lines) EXPECT_LE(line.size(), kLogWidth) << line;
    }
}

TEST(LineTrace, FormatsTheTimeOfDayForAWallClock) {
    const char* zone = std::getenv("TZ");
    // Copied because setenv() may invalidate what getenv() returned. Afterwards zone serves only
    // to tell an unset variable from an empty one.
    const std::string oldZone = zone ? zone : "";
    setenv("TZ", "UTC", 1);
    // Makes the C library take over the changed TZ; local time conversions need not read it again
    // by themselves.
    tzset();
    const auto wall = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'123'456LL));
    const TraceRecord link{Nanos(5'000'000), TraceDirection::kLink, "", 0, "connected to 127.0.0.1:5000"};
    // The wall time is printed as given. The record's own 5 ms are not added, or the line would
    // end in .461.
    EXPECT_EQ(formatTraceRecord("COM1", link, wall), "22:15:23.456  COM1  link  connected to 127.0.0.1:5000");
    // The environment belongs to the whole process, so tests that run later must find the zone as
    // it was.
    if (zone) setenv("TZ", oldZone.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace sim
