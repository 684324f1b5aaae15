/*
 * Decodes both directions of a serial line into trace records, releases them in time order, and
 * lays a record out as log text. toDisplay and fromDisplay bracket the decoder's feed with
 * Stream::begin and Stream::end, and the decoder's callbacks in between claim the byte for a frame
 * or a run. Records collect in held_ through emit until release hands them to the sink. No timer
 * runs here: the caller has to call idle when quietDeadline comes, and finish at the end, or what
 * is open stays unwritten.
 */
#include "sim/line/line_trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "sim/wire/line_timing.h"

namespace sim {

namespace {

bool endsTextLine(uint8_t byte) { return byte == '\r' || byte == '\n'; }

// The letters of a question whose answer the display owes, or nothing.
std::optional<std::string_view> questionOf(const display::Decoded& item) {
    if (item.kind != display::Decoded::Kind::Command) return std::nullopt;
    switch (item.command->id) {
        case display::CommandId::QueryVersion:
        case display::CommandId::TQueryP:
        case display::CommandId::EQueryF:
        case display::CommandId::EE:
            return item.command->letters;
        default:
            return std::nullopt;
    }
}

}  // namespace

// ---- one direction ---------------------------------------------------------
//
// A decoder reports an item while it is being fed a byte, and that byte may
// belong to the item or, when it ended a broken frame without being part of
// it, to what follows.  The item's length says which: the bytes held back for
// the frame so far, with or without the current one.

LineTracer::Stream::Stream(TraceDirection direction, std::string runLabel, LineTracer& tracer)
    : direction_(direction), runLabel_(std::move(runLabel)), tracer_(tracer) {}

// Opens the byte for claiming. runByte, frame and end each check currentTaken_ and set it on
// taking the byte, so it is taken once even if the decoder reports several items for it.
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
    pending_ += char(current_);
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
    // With four bytes pending, a length of 5 takes in the current byte, while a length of 4 leaves
    // it unclaimed for the next callback or end(). With nothing pending, the item is dated by the
    // current byte.
    if (length > taken && !currentTaken_) {
        if (taken == 0) at = currentAt_;
        bytes += char(current_);
        ++taken;
        currentTaken_ = true;
    }
    tracer_.emit(TraceRecord{at, direction_, std::move(bytes), taken, std::move(meaning)});
}

void LineTracer::Stream::runByte() {
    if (currentTaken_) return;
    currentTaken_ = true;
    if (run_.empty()) runAt_ = currentAt_;
    run_ += char(current_);
    if (endsTextLine(current_)) {
        endRun();
    } else if (run_.size() >= kMaxRunBytes) {
        // Split between two words, so that neither half reads as a word
        // that was never sent; the rest starts the next record.
        const std::size_t space = run_.rfind(' ', run_.size() - 2);
        // The search for a space skipped the last byte, so a split leaves at least one byte
        // behind: with the space found at index 249 of 256 bytes, 250 go out and 6 stay. Without a
        // space the whole run goes.
        emitRun(space == std::string::npos ? run_.size() : space + 1);
    }
}

void LineTracer::Stream::emitRun(std::size_t length) {
    std::string run = run_.substr(0, length);
    run_.erase(0, length);
    const Nanos at = runAt_;
    // The rest's own first byte came later; the line's time of the byte that
    // made the run too long is as close as a run keeps.
    runAt_ = currentAt_;
    // run is copied, not moved: the braces are evaluated left to right, and the text is still
    // needed for the size and the meaning.
    tracer_.emit(TraceRecord{at, direction_, run, run.size(), runLabel_ + ' ' + display::quoteBytes(run)});
}

void LineTracer::Stream::endRun() {
    if (!run_.empty()) emitRun(run_.size());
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
    tracer_.emit(TraceRecord{pendingAt_, direction_, std::move(bytes), length, std::move(meaning)});
}

bool LineTracer::Stream::noteUnfinished(Nanos quietFor) {
    if (!awaitsNote()) return false;
    // The bytes stay pending so that the frame can still be logged whole. The flag stops a second
    // note and takes the frame out of openSince, so that it no longer holds back later records.
    noted_ = true;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(quietFor).count();
    tracer_.emit(TraceRecord{pendingAt_, direction_, pending_, pendingLength_,
                             "unfinished " + display::quoteBytes(pending_) + ": nothing more for " +
                                 std::to_string(ms) + " ms, the rest is awaited"});
    return true;
}

std::optional<Nanos> LineTracer::Stream::openSince() const {
    std::optional<Nanos> since;
    if (pendingLength_ > 0 && !noted_) since = pendingAt_;
    if (!run_.empty()) since = since ? std::min(*since, runAt_) : runAt_;
    return since;
}

// ---- the line ---------------------------------------------------------------

LineTracer::LineTracer(Sink sink)
    : sink_(std::move(sink)),
      to_(TraceDirection::kToDisplay, "text", *this),
      from_(TraceDirection::kFromDisplay, "unknown", *this),
      commands_(commandDecoder()),
      replies_(replyDecoder()) {}

// The callback runs while a byte is being fed, so it relies on begin() having set the current byte
// and on beforeByte() having set lastByte_, which awaitAnswer stores as the time of the question.
display::FrameDecoder LineTracer::commandDecoder() {
    return display::FrameDecoder([this](const display::Decoded& item) {
        if (item.kind == display::Decoded::Kind::Text) {
            to_.runByte();
            return;
        }
        if (std::string off = display::offScreen(item); !off.empty())
            to_.frame(item.length, display::describe(item) + ": " + off);
        else to_.frame(item.length, display::describe(item));
        awaitAnswer(item);
    });
}

display::ReplyDecoder LineTracer::replyDecoder() {
    return display::ReplyDecoder([this](const display::DecodedReply& item) {
        if (item.kind == display::DecodedReply::Kind::Stray) {
            from_.runByte();
            return;
        }
        from_.frame(item.length, display::describe(item));
        answered(item);
    });
}

void LineTracer::awaitAnswer(const display::Decoded& item) {
    const std::optional<std::string_view> letters = questionOf(item);
    if (!letters) return;
    if (awaited_.size() == kMaxAwaited) awaited_.pop_front();
    const bool erase = item.command->id == display::CommandId::EE;
    awaited_.push_back({std::string(*letters), lastByte_, erase ? kEraseLimit : kReplyLimit});
}

// A reply answers the oldest question with its letters; ACK or NAK the
// oldest erase.  Anything else answers nothing.
void LineTracer::answered(const display::DecodedReply& item) {
    std::string_view letters;
    if (item.kind == display::DecodedReply::Kind::Reply && item.query) letters = item.query->letters;
    else if (item.kind == display::DecodedReply::Kind::Ack || item.kind == display::DecodedReply::Kind::Nak)
        letters = display::syntaxOf(display::CommandId::EE).letters;
    else return;
    const auto it = std::find_if(awaited_.begin(), awaited_.end(), [&](const Awaited& a) { return a.letters == letters; });
    if (it != awaited_.end()) awaited_.erase(it);
}

bool LineTracer::noteSilences(Nanos now) {
    bool wrote = false;
    // The whole queue is scanned because the limits differ: an erase sent first with 30 s outlasts
    // a query sent after it with 1 s.
    for (auto it = awaited_.begin(); it != awaited_.end();) {
        if (now < it->sentAt + it->limit) {
            ++it;
            continue;
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(it->limit).count();
        const std::string what = it->letters == display::syntaxOf(display::CommandId::EE).letters
                                     ? "no ACK or NAK to " + it->letters
                                     : "no reply to " + it->letters;
        // Dated at the moment the time ran out, not at now: a query sent at 5.0 s with a limit of
        // 1 s is dated 6.0 s even when idle comes at 6.3 s.
        emit(TraceRecord{it->sentAt + it->limit, TraceDirection::kSilence, {}, 0,
                         what + " after " + std::to_string(ms) + " ms"});
        it = awaited_.erase(it);
        wrote = true;
    }
    return wrote;
}

// upper_bound places a record after those of the same time, so equal times keep the order of
// emission. The settings record relies on this to precede the byte that caused it. Nothing reaches
// the sink until release runs.
void LineTracer::emit(TraceRecord record) {
    const auto after = std::upper_bound(held_.begin(), held_.end(), record.at,
                                        [](Nanos at, const TraceRecord& r) { return at < r.at; });
    held_.insert(after, std::move(record));
}

// What was begun before the first byte still open can no longer be
// overtaken by a record of an earlier time.
void LineTracer::release(bool all) {
    // Without a horizon everything held may go. A link event at 12 ms waits while a frame begun at
    // 10 ms is open and not yet noted; a record dated exactly at the horizon may leave.
    std::optional<Nanos> horizon;
    if (!all) {
        for (const Stream* s : {&to_, &from_})
            if (const auto since = s->openSince()) horizon = horizon ? std::min(*horizon, *since) : *since;
    }
    while (!held_.empty() && (!horizon || held_.front().at <= *horizon)) {
        sink_(held_.front());
        held_.pop_front();
    }
}

void LineTracer::beforeByte(Nanos now) {
    // A silence that ended before this byte is said before it.
    noteSilences(now);
    // Settings are compared only when a byte moves, so changes that cancel out between two bytes
    // leave no record. logged_ starts empty, which makes the first byte log them. The runs end
    // first so that no record mixes text from two settings.
    if (logged_ != settings_) {
        to_.endRun();
        from_.endRun();
        logged_ = settings_;
        emit(TraceRecord{now, TraceDirection::kSettings, {}, 0, describeSettings(settings_)});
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
    release(false);
}

// Because beforeByte notes silences first, a reply that comes at or after its limit no longer
// finds its question: the log shows both the silence and the reply.
void LineTracer::fromDisplay(uint8_t byte, Nanos now) {
    beforeByte(now);
    to_.endRun();
    from_.begin(byte, now);
    replies_.feed(byte);
    from_.end();
    release(false);
}

// At 9600 baud 8N1 a frame of 10 bits lasts about 1.04 ms, so four make 4.2 ms and the 20 ms
// minimum holds; at 300 baud four frames last about 133 ms and decide.
Nanos LineTracer::quietTime() const { return std::max(kMinQuietTime, kQuietFrames * frameTimeOf(settings_)); }

// The terms match the tests in idle, and idle clears the cause of each one it handles, so a caller
// that wakes at the deadline doesn't find the same one due again. Change the two together.
Nanos LineTracer::quietDeadline() const {
    Nanos due = active_ ? lastByte_ + quietTime() : Nanos::max();
    if (to_.awaitsNote() || from_.awaitsNote()) due = std::min(due, lastByte_ + kUnfinishedAfter);
    for (const Awaited& a : awaited_) due = std::min(due, a.sentAt + a.limit);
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
        // Joined with |= rather than ||, so that both streams are asked whatever the first
        // returns.
        wrote |= to_.noteUnfinished(now - lastByte_);
        wrote |= from_.noteUnfinished(now - lastByte_);
    }
    wrote |= noteSilences(now);
    release(false);
    return wrote;
}

void LineTracer::linkEvent(std::string text, Nanos now) {
    to_.endRun();
    from_.endRun();
    emit(TraceRecord{now, TraceDirection::kLink, {}, 0, std::move(text)});
    release(false);
}

void LineTracer::finish() {
    // Both streams are emptied before release(true), so that frames cut short are sorted in with
    // the records already held. Questions still awaiting an answer stay in the queue.
    to_.finish();
    from_.finish();
    release(true);
    // What follows starts afresh: the frames cut short are written already.
    commands_ = commandDecoder();
    replies_ = replyDecoder();
}

// ---- text -------------------------------------------------------------------

std::string describeSettings(const LineSettings& s) {
    char text[96];
    const uint32_t divisor = effectiveDivisor(s);
    char baud[32];
    // A whole rate prints without decimals: divisor 12 gives 9600. Divisor 7 gives 16457.1, and a
    // latch of 0, counted as 65536, gives 1.8.
    if (kBaudAtDivisorOne % divisor == 0) std::snprintf(baud, sizeof baud, "%u", unsigned(kBaudAtDivisorOne / divisor));
    else std::snprintf(baud, sizeof baud, "%.1f", baudOf(s));
    std::snprintf(text, sizeof text, "%s baud %u%c%u, DTR %s, RTS %s%s", baud, unsigned(s.dataBits), s.parity,
                  unsigned(s.stopBits), s.dtr ? "on" : "off", s.rts ? "on" : "off", s.breakOn ? ", break" : "");
    return text;
}

std::string describeLineBriefly(const LineSettings& s) {
    std::string text = describeSettings(s);
    // Relies on the wording of describeSettings: erase and substr throw if " baud" or ", DTR" is
    // no longer in it, and 5 is the length of " baud".
    text.erase(text.find(" baud"), 5);
    const auto lines = text.find(", DTR");
    std::string rest = text.substr(lines);
    text.erase(lines);
    if (s.dtr == s.rts) rest = std::string(", DTR and RTS ") + (s.dtr ? "on" : "off") + (s.breakOn ? ", break" : "");
    return text + rest;
}

namespace {

constexpr std::size_t kHexColumn = kHexBytesPerLine * 3 - 1;
constexpr std::size_t kMinMeaningWidth = 24;

std::string hexOf(std::string_view bytes) {
    std::string hex;
    for (unsigned char b : bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%s%02X", hex.empty() ? "" : " ", b);
        hex += pair;
    }
    return hex;
}

// The record's bytes in lines of the hex column; the last of kMaxHexLines
// says how many there are when not all of them fit.
std::vector<std::string> hexLines(const TraceRecord& record) {
    std::vector<std::string> lines;
    const std::string_view bytes = record.bytes;
    const bool cut = record.length > bytes.size() || bytes.size() > kHexBytesPerLine * kMaxHexLines;
    for (std::size_t at = 0; at < bytes.size() && lines.size() < kMaxHexLines; at += kHexBytesPerLine) {
        if (cut && lines.size() + 1 == kMaxHexLines) {
            const std::string more = " ... (" + std::to_string(record.length) + " bytes)";
            // n bytes take 3n - 1 characters, hence the + 1. For 300 bytes the note is 16
            // characters long, so (35 - 16 + 1) / 3 = 6 bytes fit before it, 33 characters in all.
            const std::size_t fit = (kHexColumn - more.size() + 1) / 3;
            lines.push_back(hexOf(bytes.substr(at, fit)) + more);
            break;
        }
        lines.push_back(hexOf(bytes.substr(at, kHexBytesPerLine)));
    }
    return lines;
}

// Lines of at most `width` characters, broken after a space where there is
// one; a word longer than a line is broken where it must be.
std::vector<std::string> wrap(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    while (text.size() > width) {
        // The space may sit at index width, since trailing spaces are stripped below: "hello
        // world" at width 5 gives "hello" and "world". width must be above 0, or the loop would
        // cut nothing and never end.
        std::size_t cut = text.rfind(' ', width);
        cut = cut == std::string_view::npos || cut == 0 ? width : cut + 1;
        lines.emplace_back(text.substr(0, cut));
        text.remove_prefix(cut);
    }
    if (!text.empty() || lines.empty()) lines.emplace_back(text);
    for (auto& line : lines)
        while (!line.empty() && line.back() == ' ') line.pop_back();
    return lines;
}

std::string timeOf(const TraceRecord& record, const std::optional<std::chrono::system_clock::time_point>& wall) {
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
        std::snprintf(time, sizeof time, "%12.3f", double(record.at.count()) / 1e6);
    }
    return time;
}

}  // namespace

std::string formatTraceRecord(std::string_view label, const TraceRecord& record,
                              std::optional<std::chrono::system_clock::time_point> wall) {
    // Indexed by TraceDirection, so the order must follow the enum. The last entry is for
    // kSilence, where the answer missing is the display's.
    static constexpr const char* kDirection[] = {"to", "from", "line", "link", "from"};
    char head[96];
    std::snprintf(head, sizeof head, "%s  %.*s  %-4s  ", timeOf(record, wall).c_str(), int(label.size()),
                  label.data(), kDirection[static_cast<int>(record.direction)]);
    const std::string indent(std::strlen(head), ' ');
    const bool hasHex = record.direction == TraceDirection::kToDisplay ||
                        record.direction == TraceDirection::kFromDisplay ||
                        record.direction == TraceDirection::kSilence;
    const std::size_t column = indent.size() + (hasHex ? kHexColumn + 2 : 0);
    const std::vector<std::string> hex = hasHex ? hexLines(record) : std::vector<std::string>{};
    // With the line's time and a four-letter label the head is 26 characters and the hex column
    // adds 37, so 120 - 63 = 57 are left for the meaning. The inner min keeps the unsigned
    // subtraction from wrapping when a long label pushes the column past kLogWidth.
    const std::vector<std::string> meaning = wrap(record.meaning, std::max(kMinMeaningWidth, kLogWidth - std::min(column, kLogWidth)));
    std::string out;
    for (std::size_t i = 0; i < std::max(hex.size(), meaning.size()); ++i) {
        std::string line = i == 0 ? std::string(head) : indent;
        if (hasHex) {
            std::string cell = i < hex.size() ? hex[i] : std::string();
            cell.resize(kHexColumn, ' ');
            line += cell + "  ";
        }
        if (i < meaning.size()) line += meaning[i];
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (i > 0) out += '\n';
        out += line;
    }
    return out;
}

}  // namespace sim
