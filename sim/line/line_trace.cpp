#include "sim/line/line_trace.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "sim/wire/line_timing.h"

namespace sim {

namespace {

constexpr std::size_t kHexColumnBytes = 16;  // the meaning lines up after this many

bool endsTextLine(uint8_t byte) { return byte == '\r' || byte == '\n'; }

void appendShown(std::string& shown, uint8_t byte) {
    if (shown.size() < LineTracer::kMaxShownBytes) shown += char(byte);
}

}  // namespace

// ---- one direction ---------------------------------------------------------
//
// A decoder reports an item while it is being fed a byte, and that byte may
// belong to the item or, when it ended a broken frame without being part of
// it, to what follows.  The item's length says which: the bytes held back for
// the frame so far, with or without the current one.

LineTracer::Stream::Stream(TraceDirection direction, std::string runLabel, const Sink& sink)
    : direction_(direction), runLabel_(std::move(runLabel)), sink_(sink) {}

void LineTracer::Stream::begin(uint8_t byte, Nanos now) {
    current_ = byte;
    currentAt_ = now;
    currentTaken_ = false;
}

void LineTracer::Stream::end() {
    if (currentTaken_) return;
    // The byte belongs to a frame that has not ended yet, so any run is over.
    endRun();
    if (pendingLength_ == 0) pendingAt_ = currentAt_;
    appendShown(pending_, current_);
    ++pendingLength_;
    currentTaken_ = true;
}

void LineTracer::Stream::frame(std::size_t length, std::string meaning) {
    endRun();
    std::string bytes = std::move(pending_);
    Nanos at = pendingAt_;
    std::size_t taken = pendingLength_;
    pending_.clear();
    pendingLength_ = 0;
    noted_ = false;
    if (length > taken && !currentTaken_) {
        if (taken == 0) at = currentAt_;
        appendShown(bytes, current_);
        ++taken;
        currentTaken_ = true;
    }
    emit(at, std::move(bytes), taken, std::move(meaning));
}

void LineTracer::Stream::runByte() {
    if (currentTaken_) return;
    currentTaken_ = true;
    if (run_.empty()) runAt_ = currentAt_;
    run_ += char(current_);
    if (run_.size() >= kMaxRunBytes || endsTextLine(current_)) endRun();
}

void LineTracer::Stream::endRun() {
    if (run_.empty()) return;
    std::string run = std::move(run_);
    run_.clear();
    std::string shown = run.substr(0, kMaxShownBytes);
    emit(runAt_, std::move(shown), run.size(), runLabel_ + ' ' + display::quoteBytes(run));
}

void LineTracer::Stream::finish() {
    endRun();
    if (pendingLength_ == 0) return;
    std::string bytes = std::move(pending_);
    pending_.clear();
    const std::size_t length = pendingLength_;
    pendingLength_ = 0;
    noted_ = false;
    std::string meaning = "unfinished " + display::quoteBytes(bytes);
    emit(pendingAt_, std::move(bytes), length, std::move(meaning));
}

bool LineTracer::Stream::noteUnfinished(Nanos quietFor) {
    if (!awaitsNote()) return false;
    noted_ = true;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(quietFor).count();
    emit(pendingAt_, pending_, pendingLength_,
         "unfinished " + display::quoteBytes(pending_) + ": nothing more for " + std::to_string(ms) +
             " ms, the rest is awaited");
    return true;
}

void LineTracer::Stream::emit(Nanos at, std::string bytes, std::size_t length, std::string meaning) {
    sink_(TraceRecord{at, direction_, std::move(bytes), length, std::move(meaning)});
}

// ---- the line ---------------------------------------------------------------

LineTracer::LineTracer(Sink sink)
    : sink_(std::move(sink)),
      to_(TraceDirection::kToDisplay, "text", sink_),
      from_(TraceDirection::kFromDisplay, "unknown", sink_),
      commands_(commandDecoder()),
      replies_(replyDecoder()) {}

display::FrameDecoder LineTracer::commandDecoder() {
    return display::FrameDecoder([this](const display::Decoded& item) {
        if (item.kind == display::Decoded::Kind::Text) to_.runByte();
        else if (std::string off = display::offScreen(item); !off.empty())
            to_.frame(item.length, display::describe(item) + ": " + off);
        else to_.frame(item.length, display::describe(item));
    });
}

display::ReplyDecoder LineTracer::replyDecoder() {
    return display::ReplyDecoder([this](const display::DecodedReply& item) {
        if (item.kind == display::DecodedReply::Kind::Stray) from_.runByte();
        else from_.frame(item.length, display::describe(item));
    });
}

void LineTracer::beforeByte(Nanos now) {
    if (logged_ != settings_) {
        to_.endRun();
        from_.endRun();
        logged_ = settings_;
        sink_(TraceRecord{now, TraceDirection::kSettings, {}, 0, describeSettings(settings_)});
    }
    active_ = true;
    lastByte_ = now;
}

void LineTracer::toDisplay(uint8_t byte, Nanos now) {
    beforeByte(now);
    from_.endRun();
    to_.begin(byte, now);
    commands_.feed(byte);
    to_.end();
}

void LineTracer::fromDisplay(uint8_t byte, Nanos now) {
    beforeByte(now);
    to_.endRun();
    from_.begin(byte, now);
    replies_.feed(byte);
    from_.end();
}

Nanos LineTracer::quietTime() const { return std::max(kMinQuietTime, kQuietFrames * frameTimeOf(settings_)); }

Nanos LineTracer::quietDeadline() const {
    Nanos due = active_ ? lastByte_ + quietTime() : Nanos::max();
    if (to_.awaitsNote() || from_.awaitsNote()) due = std::min(due, lastByte_ + kUnfinishedAfter);
    return due;
}

bool LineTracer::idle(Nanos now) {
    bool wrote = false;
    if (active_ && now >= lastByte_ + quietTime()) {
        active_ = false;
        to_.endRun();
        from_.endRun();
        wrote = true;
    }
    if (now >= lastByte_ + kUnfinishedAfter) {
        wrote |= to_.noteUnfinished(now - lastByte_);
        wrote |= from_.noteUnfinished(now - lastByte_);
    }
    return wrote;
}

void LineTracer::linkEvent(std::string text, Nanos now) {
    to_.endRun();
    from_.endRun();
    sink_(TraceRecord{now, TraceDirection::kLink, {}, 0, std::move(text)});
}

void LineTracer::finish() {
    to_.finish();
    from_.finish();
    // What follows starts afresh: the frames cut short are written already.
    commands_ = commandDecoder();
    replies_ = replyDecoder();
}

// ---- text -------------------------------------------------------------------

std::string describeSettings(const LineSettings& s) {
    char text[96];
    const uint32_t divisor = effectiveDivisor(s);
    char baud[32];
    if (kBaudAtDivisorOne % divisor == 0) std::snprintf(baud, sizeof baud, "%u", unsigned(kBaudAtDivisorOne / divisor));
    else std::snprintf(baud, sizeof baud, "%.1f", baudOf(s));
    std::snprintf(text, sizeof text, "%s baud %u%c%u, DTR %s, RTS %s%s", baud, unsigned(s.dataBits), s.parity,
                  unsigned(s.stopBits), s.dtr ? "on" : "off", s.rts ? "on" : "off", s.breakOn ? ", break" : "");
    return text;
}

std::string formatTraceRecord(std::string_view port, const TraceRecord& record,
                              std::optional<std::chrono::system_clock::time_point> wall) {
    static constexpr const char* kDirection[] = {"to", "from", "line", "link"};
    char time[32];
    if (wall) {
        const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(wall->time_since_epoch());
        const std::time_t seconds = std::time_t(sinceEpoch.count() / 1000);
        std::tm local{};
        localtime_r(&seconds, &local);
        char hms[16];
        std::strftime(hms, sizeof hms, "%H:%M:%S", &local);
        std::snprintf(time, sizeof time, "%s.%03d", hms, int(sinceEpoch.count() % 1000));
    } else {
        std::snprintf(time, sizeof time, "%10.3f", double(record.at.count()) / 1e6);
    }
    char head[96];
    std::snprintf(head, sizeof head, "%s  %.*s  %-4s  ", time, int(port.size()), port.data(),
                  kDirection[static_cast<int>(record.direction)]);
    std::string line = head;
    if (record.direction == TraceDirection::kSettings || record.direction == TraceDirection::kLink)
        return line + record.meaning;

    std::string hex;
    for (unsigned char b : record.bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%s%02X", hex.empty() ? "" : " ", b);
        hex += pair;
    }
    if (record.length > record.bytes.size()) hex += " ... (" + std::to_string(record.length) + " bytes)";
    hex.resize(std::max(hex.size(), kHexColumnBytes * 3 - 1), ' ');
    return line + hex + "  " + record.meaning;
}

}  // namespace sim
