// Turns the bytes on one serial line into the records of a protocol log:
// one per command, reply, ACK or NAK, one per run of text, and one for the
// UART's settings whenever bytes move under settings not logged yet.
//
// Frames are decoded by the display's own decoders, so the log reads the line
// as the display does.  A run of text (or of stray bytes from the display)
// ends at the next frame, at a byte in the other direction, after CR or LF,
// at kMaxRunBytes, or once the line has been quiet for a few frame times.
// A frame that has begun is held until it ends, however long that takes, but
// once the line has been quiet for kUnfinishedAfter it is noted as
// unfinished (the display waits for the rest; it is logged again whole if
// the rest comes); finish() writes what is still open.  Commands that draw
// to a point off the screen say so, a malformed frame says why, and events
// of the link behind the far end get a record of their own.  Time is the
// line's own, as the UART passes it in; a record carries the time of its
// first byte.
#ifndef ZADEVAZAD_SIM_LINE_LINE_TRACE_H
#define ZADEVAZAD_SIM_LINE_LINE_TRACE_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sim/display/frame_decoder.h"
#include "sim/wire/line_end.h"

namespace sim {

enum class TraceDirection : uint8_t { kToDisplay, kFromDisplay, kSettings, kLink };

struct TraceRecord {
    Nanos at{0};
    TraceDirection direction = TraceDirection::kToDisplay;
    std::string bytes;       // the first LineTracer::kMaxShownBytes of them
    std::size_t length = 0;  // how many bytes the record stands for
    std::string meaning;
};

class LineTracer {
public:
    static constexpr std::size_t kMaxRunBytes = 32;
    static constexpr std::size_t kMaxShownBytes = 24;
    static constexpr Nanos kMinQuietTime = std::chrono::milliseconds(20);
    static constexpr int kQuietFrames = 4;
    static constexpr Nanos kUnfinishedAfter = std::chrono::seconds(1);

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

    // When the line counts as quiet after its last byte, or a frame begun is
    // to be noted as unfinished; Nanos::max() while nothing is due.
    Nanos quietDeadline() const;
    // Ends the runs once the line is quiet and notes unfinished frames; true
    // when that wrote records.
    bool idle(Nanos now);

    // Writes what is still open, a frame cut short among it.
    void finish();

private:
    // The bytes of one direction on their way to records.
    class Stream {
    public:
        Stream(TraceDirection direction, std::string runLabel, const Sink& sink);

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

    private:
        void emit(Nanos at, std::string bytes, std::size_t length, std::string meaning);

        const TraceDirection direction_;
        const std::string runLabel_;
        const Sink& sink_;
        std::string pending_;  // a frame begun: its first bytes
        std::size_t pendingLength_ = 0;
        Nanos pendingAt_{0};
        bool noted_ = false;
        uint8_t current_ = 0;
        Nanos currentAt_{0};
        bool currentTaken_ = true;
        std::string run_;
        Nanos runAt_{0};
    };

    display::FrameDecoder commandDecoder();
    display::ReplyDecoder replyDecoder();
    void beforeByte(Nanos now);
    Nanos quietTime() const;

    Sink sink_;
    Stream to_;
    Stream from_;
    display::FrameDecoder commands_;
    display::ReplyDecoder replies_;
    LineSettings settings_;
    std::optional<LineSettings> logged_;
    bool active_ = false;
    Nanos lastByte_{0};
};

// "19200 baud 8N1, DTR on, RTS off" (and ", break" while the line is held).
std::string describeSettings(const LineSettings& settings);

// One line of the log, without its line end:
// "   612.042  COM2  to    1B 21 43 31 3B      !C 1"; with `wall`, the time
// of day of the record's first byte instead of the line's time:
// "17:43:08.123  COM2  to ...".
std::string formatTraceRecord(std::string_view port, const TraceRecord& record,
                              std::optional<std::chrono::system_clock::time_point> wall = std::nullopt);

}  // namespace sim

#endif
