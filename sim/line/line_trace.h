// Turns the bytes on one serial line into the records of a protocol log:
// one per command, reply, ACK or NAK, one per run of text, one for the
// UART's settings whenever bytes move under settings not logged yet, and one
// for a query or an erase that the display leaves unanswered.
//
// Frames are decoded by the display's own decoders, so the log reads the line
// as the display does.  A run of text (or of stray bytes from the display)
// ends at the next frame, at a byte in the other direction, after CR or LF,
// or once the line has been quiet for a few frame times; a run longer than
// kMaxRunBytes goes on in the next record, split between two words.  A
// frame that has begun is held until it ends, however long that takes, but
// once the line has been quiet for kUnfinishedAfter it is noted as
// unfinished (the display waits for the rest; it is logged again whole if
// the rest comes); finish() writes what is still open.  Commands that draw
// to a point off the screen say so, a malformed frame says why, and events
// of the link behind the far end get a record of their own.
//
// Time is the line's own, as the UART passes it in; a record carries the
// time of its first byte, and records leave in the order of their times
// (a link event waits for the frame begun before it), except that a frame
// noted unfinished no longer holds back what follows it.
#ifndef ZADEVAZAD_SIM_LINE_LINE_TRACE_H
#define ZADEVAZAD_SIM_LINE_LINE_TRACE_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sim/display/frame_decoder.h"
#include "sim/wire/line_end.h"

namespace sim {

// kSilence: a query or an erase that got no answer in time.
enum class TraceDirection : uint8_t { kToDisplay, kFromDisplay, kSettings, kLink, kSilence };

struct TraceRecord {
    Nanos at{0};
    TraceDirection direction = TraceDirection::kToDisplay;
    std::string bytes;       // every byte of the record
    std::size_t length = 0;  // how many bytes the record stands for
    std::string meaning;
};

class LineTracer {
public:
    static constexpr std::size_t kMaxRunBytes = 256;
    static constexpr Nanos kMinQuietTime = std::chrono::milliseconds(20);
    static constexpr int kQuietFrames = 4;
    static constexpr Nanos kUnfinishedAfter = std::chrono::seconds(1);
    // How long a query may wait for its reply, and an erase for its ACK or
    // NAK, before the silence is noted.  A display answers a query at once:
    // a second is far beyond that (the console itself waits longer, since
    // its limit counts from when the query leaves its ring, not the line);
    // an erase gets what the console gives it.
    static constexpr Nanos kReplyLimit = std::chrono::seconds(1);
    static constexpr Nanos kEraseLimit = std::chrono::seconds(30);
    // Questions awaiting an answer at most; beyond that the oldest is no
    // longer watched.
    static constexpr std::size_t kMaxAwaited = 32;

    using Sink = std::function<void(const TraceRecord&)>;
    explicit LineTracer(Sink sink);
    LineTracer(const LineTracer&) = delete;
    LineTracer& operator=(const LineTracer&) = delete;

    void toDisplay(uint8_t byte, Nanos now);
    void fromDisplay(uint8_t byte, Nanos now);
    // What the line carries while the divisor latch is open is passing.
    void settingsChanged(const LineSettings& settings) {
        if (!settings.divisorLatchOpen) settings_ = settings;
    }
    // Something happened to the link behind the far end ("connected to ...").
    void linkEvent(std::string text, Nanos now);

    // When the line counts as quiet after its last byte, a frame begun is to
    // be noted as unfinished, or a question's time runs out; Nanos::max()
    // while nothing is due.
    Nanos quietDeadline() const;
    // Ends the runs once the line is quiet, notes unfinished frames and
    // unanswered questions; true when that wrote records.
    bool idle(Nanos now);

    // Writes what is still open, a frame cut short among it.
    void finish();

private:
    // The bytes of one direction on their way to records.
    class Stream {
    public:
        Stream(TraceDirection direction, std::string runLabel, LineTracer& tracer);

        // Around each byte fed to the decoder; the decoder's items arrive
        // in between through frame() and runByte().
        void begin(uint8_t byte, Nanos now);
        void end();
        void frame(std::size_t length, std::string meaning);
        void runByte();

        void endRun();
        void finish();
        // A frame begun and not noted yet?
        bool awaitsNote() const { return pendingLength_ > 0 && !noted_; }
        // Notes the frame begun as unfinished, once; true when it did.
        bool noteUnfinished(Nanos quietFor);
        // The time of the first byte still open (a frame not yet noted, a
        // run): nothing later may be written before it.
        std::optional<Nanos> openSince() const;

    private:
        void emitRun(std::size_t length);

        const TraceDirection direction_;
        const std::string runLabel_;
        LineTracer& tracer_;
        std::string pending_;  // a frame begun: its bytes
        Nanos pendingAt_{0};
        std::size_t pendingLength_ = 0;
        bool noted_ = false;
        uint8_t current_ = 0;
        Nanos currentAt_{0};
        bool currentTaken_ = true;
        std::string run_;
        Nanos runAt_{0};
    };

    // A query or an erase that waits for its answer.
    struct Awaited {
        std::string letters;  // "?V", "T?P", "E?F", "EE"
        Nanos sentAt{0};
        Nanos limit{0};
    };

    display::FrameDecoder commandDecoder();
    display::ReplyDecoder replyDecoder();
    void beforeByte(Nanos now);
    Nanos quietTime() const;
    void awaitAnswer(const display::Decoded& item);
    void answered(const display::DecodedReply& item);
    bool noteSilences(Nanos now);
    // Every record goes through here: held until nothing begun earlier is
    // still open, then written in the order of the times.
    void emit(TraceRecord record);
    void release(bool all);

    Sink sink_;
    Stream to_;
    Stream from_;
    display::FrameDecoder commands_;
    display::ReplyDecoder replies_;
    LineSettings settings_;
    std::optional<LineSettings> logged_;
    bool active_ = false;
    Nanos lastByte_{0};
    std::deque<Awaited> awaited_;
    std::deque<TraceRecord> held_;  // in the order of their times
};

// "19200 baud 8N1, DTR on, RTS off" (and ", break" while the line is held).
std::string describeSettings(const LineSettings& settings);
// The same as a user names a line: "19200 8N1, DTR and RTS on".
std::string describeLineBriefly(const LineSettings& settings);

// The lines of the log for one record, joined by '\n' (no line end after
// the last).  The columns are fixed: the time, `label` (the port), the
// direction, up to kHexBytesPerLine bytes in hex, and what they are, which
// therefore always starts at the same column and fits a terminal of
// kLogWidth columns: a longer meaning, or more bytes, go on in the same
// columns of the lines that follow, a meaning split between words.  At most
// kMaxHexLines lines of hex are shown; the last then says how many bytes
// the record has.
//   "   612.042  COM2  to    1B 21 43 31 3B                           !C 1"
// With `wall`, the time of day of the record's first byte instead of the
// line's time: "17:43:08.123  COM2  to ...".
inline constexpr std::size_t kHexBytesPerLine = 12;
inline constexpr std::size_t kMaxHexLines = 4;
inline constexpr std::size_t kLogWidth = 120;
std::string formatTraceRecord(std::string_view label, const TraceRecord& record,
                              std::optional<std::chrono::system_clock::time_point> wall = std::nullopt);

}  // namespace sim

#endif
