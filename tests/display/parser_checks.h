// Invariant checks for the display's parsers, shared by the random-stream
// tests and the fuzz target.  Each checker follows one byte stream, checks
// every decoded item against the bytes it came from, and keeps the first fault
// it meets as a readable message; fault() stays empty while all is well.
// No test framework in here, so that the fuzz target can use it as it is.
#ifndef ZADEVAZAD_TESTS_DISPLAY_PARSER_CHECKS_H
#define ZADEVAZAD_TESTS_DISPLAY_PARSER_CHECKS_H

#include "sim/display/command_set.h"
#include "sim/display/display.h"
#include "sim/display/font.h"
#include "sim/display/frame_decoder.h"
#include "sim/display/framebuffer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim::display::testing {

// The checkers compare what a decoder reports with their own copy of the bytes fed to it. In
// FrameChecker and ReplyChecker the decoder calls back from inside feed(), and each accepted item
// moves covered_ on by its length, so a gap or an overlap shows up as wrong bytes or as a
// shortfall at the end. ReplyStreamCheck adds a queue of expected answers, and DisplayChecker
// turns decoded commands into expected display state and entries in that queue. Faults of an inner
// checker are copied into the outer one as bytes are fed. A run must be closed with finish(),
// since shortfalls are only tested there.
class FaultLog {
public:
    const std::string& fault() const { return fault_; }
    bool ok() const { return fault_.empty(); }

protected:
    // Keeps the first fault only: later ones are usually its consequences.
    void fail(std::size_t at, const std::string& what) {
        // An empty string stands for "no fault", which works because a stored message starts with
        // "at byte" and so is not empty.
        if (!fault_.empty()) return;
        fault_ = "at byte " + std::to_string(at) + ": " + what;
        // Messages quote whole items, which can be as long as the stream, so the text is cut to
        // 600 characters plus the three dots.
        if (fault_.size() > kMaxFaultText) fault_.replace(kMaxFaultText, std::string::npos, "...");
    }

private:
    static constexpr std::size_t kMaxFaultText = 600;
    std::string fault_;
};

// The signed 16-bit value of a decimal field as the decoder must read it:
// "-?[0-9]+", clipped to the 16-bit range; nullopt for anything else.
inline std::optional<int16_t> clippedDecimal(std::string_view field) {
    const bool negative = !field.empty() && field[0] == '-';
    const std::string_view digits = field.substr(negative ? 1 : 0);
    // Refuses both an empty field and a lone "-".
    if (digits.empty()) return std::nullopt;
    int64_t magnitude = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return std::nullopt;
        // The cap keeps the product far from overflow for a field of any length. It lies well
        // above the 16-bit range, so it cannot change the result: "99999999" stops at 1000000 and
        // ends as 32767.
        magnitude = std::min<int64_t>(magnitude * 10 + (ch - '0'), 1'000'000);
    }
    // The sign goes on before the clamp, so that -32768 can be reached: "-40000" gives -32768,
    // "40000" gives 32767.
    return int16_t(std::clamp<int64_t>(negative ? -magnitude : magnitude, INT16_MIN, INT16_MAX));
}

// The bytes that a command is written as, parameters in plain decimal.
inline std::string encodeCommand(const Decoded& item) {
    std::string bytes(1, char(kEsc));
    bytes += item.command->letters;
    for (std::size_t i = 0; i < item.command->paramCount; ++i) {
        bytes += std::to_string(item.params[i]);
        // Parameters 3 and -4 become "3", separator, "-4", end mark. A command without parameters
        // gets neither mark.
        bytes += char(i + 1 == item.command->paramCount ? kParamEnd : kParamSeparator);
    }
    if (item.command->textUntilEot) {
        // For an overlong text this is the shortened one, as a decoded item keeps at most
        // kMaxTextBytes of it.
        bytes += item.text;
        bytes += char(kEot);
    }
    return bytes;
}

// Follows a FrameDecoder: the items must cover the stream byte for byte, an
// ESC must start every item that is not text and occur nowhere else in it,
// and each command must say what its bytes say.
class FrameChecker : public FaultLog {
public:
    // The callback holds this object's address. A copied decoder would go on reporting to the
    // original, which is why copying is deleted below.
    FrameChecker() : decoder_([this](const Decoded& item) { onItem(item); }) {}
    FrameChecker(const FrameChecker&) = delete;
    FrameChecker& operator=(const FrameChecker&) = delete;

    // Keep (position of its ESC, describe()) of every command decoded.
    void recordCommands() { recording_ = true; }

    void feed(uint8_t byte) {
        // The byte must be in stream_ before the decoder sees it, because onItem() runs inside
        // decoder_.feed() and reads the item's bytes from there.
        stream_ += char(byte);
        // Cleared for each byte, so that a command is reported only for the byte that completed
        // it.
        lastCommand_.reset();
        decoder_.feed(byte);
    }

    // EOT ends every kind of frame, so after it each byte must belong to an item.
    void finish() {
        // The EOT joins the stream like any other byte, so it must be covered by an item as well.
        feed(kEot);
        checkCovered();
    }

    // For a caller that has fed the closing EOT itself.
    void checkCovered() {
        if (decoder_.inFrame()) fail(stream_.size(), "still inside a frame after EOT");
        if (covered_ != stream_.size())
            fail(stream_.size(), "items cover " + std::to_string(covered_) + " of " +
                                     std::to_string(stream_.size()) + " bytes");
    }

    // The command that the last byte fed completed, if any.
    const std::optional<Decoded>& lastCommand() const { return lastCommand_; }
    // Holds only commands decoded after recordCommands(); without that call it stays empty.
    const std::vector<std::pair<std::size_t, std::string>>& commands() const { return commands_; }
    std::size_t items() const { return items_; }
    std::size_t malformed() const { return malformed_; }
    std::size_t texts() const { return texts_; }
    // How often each command was decoded, in CommandId order.
    const std::array<std::size_t, kCommandCount>& commandCounts() const { return commandCounts_; }

private:
    void onItem(const Decoded& item) {
        ++items_;
        // Items carry a length but no position, so each is taken to start where the one before it
        // ended.
        const std::size_t at = covered_;
        // Tested before covered_ moves. This keeps covered_ within the stream, so the subtraction
        // cannot wrap, and guarantees that bytes[0] below exists.
        if (item.length == 0 || item.length > stream_.size() - at)
            return fail(at, "item of length " + std::to_string(item.length) + " beyond the bytes fed: " +
                                describe(item));
        covered_ += item.length;
        const std::string_view bytes = std::string_view(stream_).substr(at, item.length);
        if (item.kind != Decoded::Kind::Text && uint8_t(bytes[0]) != kEsc)
            return fail(at, describe(item) + " does not start with ESC: " + quoteBytes(bytes));
        // The search starts at index 1 because index 0 may rightly hold the item's own ESC.
        if (bytes.find(char(kEsc), 1) != std::string_view::npos)
            return fail(at, describe(item) + " swallowed an ESC: " + quoteBytes(bytes));
        switch (item.kind) {
        case Decoded::Kind::Text:
            ++texts_;
            if (item.length != 1 || item.byte != uint8_t(bytes[0]) || item.byte == kEsc)
                fail(at, describe(item) + " is not the byte " + quoteBytes(bytes));
            break;
        case Decoded::Kind::Malformed:
            ++malformed_;
            // A malformed item keeps only its first kMaxMalformedBytes bytes as text, while its
            // length counts all of them.
            if (item.text != bytes.substr(0, FrameDecoder::kMaxMalformedBytes))
                fail(at, describe(item) + " is not the start of " + quoteBytes(bytes));
            break;
        case Decoded::Kind::Command: checkCommand(at, item, bytes); break;
        }
    }

    void checkCommand(std::size_t at, const Decoded& item, std::string_view bytes) {
        const CommandSyntax* c = item.command;
        // Comes before anything is read through the pointer. The message quotes the raw bytes and
        // leaves describe() out, as the item's command cannot be relied on here.
        if (c < kCommandSet.data() || c >= kCommandSet.data() + kCommandCount)
            return fail(at, "a command outside the command table: " + quoteBytes(bytes));
        // Set before the content checks, so lastCommand() reports the command even when one of
        // them fails.
        lastCommand_ = item;
        // Uses the id as an index, so the ids must run from 0 to kCommandCount - 1.
        ++commandCounts_[std::size_t(c->id)];
        if (recording_) commands_.emplace_back(at, describe(item));
        const std::string where = describe(item) + " from " + quoteBytes(bytes);
        // An item shorter than the letters compares unequal here, so the substr() on the next line
        // cannot start beyond its end.
        if (bytes.substr(1, c->letters.size()) != c->letters) return fail(at, where + ": other letters");
        std::string_view rest = bytes.substr(1 + c->letters.size());
        if (c->textUntilEot) {
            if (rest.empty() || uint8_t(rest.back()) != kEot) return fail(at, where + ": not closed by EOT");
            rest.remove_suffix(1);
            // The first EOT closes the text, so an earlier one means that the decoder ran past the
            // end of the frame.
            if (rest.find(char(kEot)) != std::string_view::npos) return fail(at, where + ": EOT inside the text");
            // Only the kept part of the text is compared; the bytes beyond kMaxTextBytes still
            // count in the item's length.
            if (item.text != rest.substr(0, FrameDecoder::kMaxTextBytes)) return fail(at, where + ": other text");
        } else if (c->paramCount == 0) {
            if (!rest.empty()) return fail(at, where + ": bytes after the letters");
        } else {
            if (rest.empty() || rest.back() != char(kParamEnd)) return fail(at, where + ": not closed by ';'");
            rest.remove_suffix(1);
            for (std::size_t i = 0; i < c->paramCount; ++i) {
                const std::size_t comma = rest.find(char(kParamSeparator));
                const bool last = i + 1 == c->paramCount;
                // A separator must follow every parameter but the last. With two parameters,
                // "12,-5" passes; "12" fails at the first for want of a separator, and "12,-5,7"
                // fails at the second because one is still there.
                if (last != (comma == std::string_view::npos)) return fail(at, where + ": other parameter count");
                // For the last parameter comma is npos, and substr() then takes all that is left.
                const auto value = clippedDecimal(rest.substr(0, comma));
                // No value means an empty field or a stray character, which the decoder should not
                // have accepted as a command at all.
                if (!value || *value != item.params[i])
                    return fail(at, where + ": parameter " + std::to_string(i + 1) + " misread");
                if (!last) rest.remove_prefix(comma + 1);
            }
        }
        // Written out plainly, the command must decode to itself.
        std::vector<std::string> again;
        // A second decoder is needed: decoder_ is in the middle of its callback, and its items
        // would be counted against stream_.
        FrameDecoder fresh([&](const Decoded& d) { again.push_back(describe(d)); });
        for (char ch : encodeCommand(item)) fresh.feed(uint8_t(ch));
        // Comparing whole lists also catches extra items. Descriptions are compared and not bytes,
        // since "007" is written out again as "7" and "-99999" as "-32768".
        if (again != std::vector<std::string>{describe(item)}) fail(at, where + ": does not decode to itself");
    }

    FrameDecoder decoder_;
    // Grows by every byte fed and is not trimmed; the positions in fault messages are offsets into
    // it.
    std::string stream_;
    // Sum of the lengths of the accepted items, at most stream_.size().
    std::size_t covered_ = 0;
    std::optional<Decoded> lastCommand_;
    bool recording_ = false;
    std::vector<std::pair<std::size_t, std::string>> commands_;
    std::size_t items_ = 0, malformed_ = 0, texts_ = 0;
    std::array<std::size_t, kCommandCount> commandCounts_{};
};

// Follows a ReplyDecoder in the same way.
class ReplyChecker : public FaultLog {
public:
    ReplyChecker() : decoder_([this](const DecodedReply& item) { onItem(item); }) {}
    ReplyChecker(const ReplyChecker&) = delete;
    ReplyChecker& operator=(const ReplyChecker&) = delete;

    void feed(uint8_t byte) {
        stream_ += char(byte);
        decoder_.feed(byte);
    }

    // ';' ends an open reply; after it each byte must belong to an item.
    void finish() {
        // With no reply open, the ';' itself must come out as a stray byte, the only kind whose
        // check lets an item start with it.
        feed(kParamEnd);
        if (decoder_.inFrame()) fail(stream_.size(), "still inside a reply after ';'");
        if (covered_ != stream_.size())
            fail(stream_.size(), "items cover " + std::to_string(covered_) + " of " +
                                     std::to_string(stream_.size()) + " bytes");
    }

    // The items completed since the last call.
    std::vector<DecodedReply> takeItems() { return std::exchange(completed_, {}); }
    // Off by default, so that a long run whose caller does not fetch the items does not pile them
    // up.
    void keepItems() { keeping_ = true; }
    // How often each kind was decoded, in DecodedReply::Kind order.
    const std::array<std::size_t, 5>& kindCounts() const { return kindCounts_; }

private:
    void onItem(const DecodedReply& item) {
        const std::size_t at = covered_;
        if (item.length == 0 || item.length > stream_.size() - at)
            return fail(at, "item of length " + std::to_string(item.length) + " beyond the bytes fed: " +
                                describe(item));
        covered_ += item.length;
        ++kindCounts_[std::size_t(item.kind)];
        // Kept before the item is judged, so the caller receives faulty items too.
        if (keeping_) completed_.push_back(item);
        const std::string_view bytes = std::string_view(stream_).substr(at, item.length);
        const uint8_t first = uint8_t(bytes[0]);
        const std::string where = describe(item) + " from " + quoteBytes(bytes);
        switch (item.kind) {
        case DecodedReply::Kind::Ack:
        case DecodedReply::Kind::Nak:
            if (item.length != 1 || first != (item.kind == DecodedReply::Kind::Ack ? kAck : kNak))
                fail(at, where + ": not that single byte");
            break;
        case DecodedReply::Kind::Stray:
            // Any byte outside a reply is stray, except the three that have a meaning of their own
            // there.
            if (item.length != 1 || item.byte != first || first == kEsc || first == kAck || first == kNak)
                fail(at, where + ": not a stray byte");
            break;
        case DecodedReply::Kind::Reply: {
            if (first != kEsc || bytes.back() != char(kParamEnd) || item.length > ReplyDecoder::kMaxReplyBytes)
                return fail(at, where + ": not framed by ESC and ';'");
            // An item that starts with ESC and ends with ';' has at least two bytes, so size() - 2
            // cannot wrap.
            const std::string_view body = bytes.substr(1, bytes.size() - 2);
            if (body.find(char(kEsc)) != std::string_view::npos || body.find(char(kParamEnd)) != std::string_view::npos)
                return fail(at, where + ": ESC or ';' inside");
            if (item.query) {
                // With a known query the letters come first and the text is the rest: for letters
                // "X?", the body "X?12" must give "12". The '?' is required because the letters of
                // other commands are no query.
                if (item.query->letters.find('?') == std::string_view::npos ||
                    body.substr(0, item.query->letters.size()) != item.query->letters ||
                    item.text != body.substr(item.query->letters.size()))
                    fail(at, where + ": other query or answer");
            } else if (item.text != body) {
                // Without a recognised query the whole body is the answer.
                fail(at, where + ": other answer");
            }
            break;
        }
        case DecodedReply::Kind::Malformed: {
            // The decoder learns of the cut only when the next ESC arrives. That ESC is already in
            // stream_, directly behind the item, because feed() stores it first. An item ended by
            // its length may have no byte behind it yet, hence the bounds test.
            const bool cutByEsc = at + item.length < stream_.size() && uint8_t(stream_[at + item.length]) == kEsc;
            if (first != kEsc || item.text != bytes || bytes.find(char(kParamEnd)) != std::string_view::npos ||
                bytes.find(char(kEsc), 1) != std::string_view::npos)
                fail(at, where + ": not an unfinished reply");
            else if (!cutByEsc && item.length != ReplyDecoder::kMaxReplyBytes)
                fail(at, where + ": ended neither by an ESC nor by its length");
            break;
        }
        }
    }

    ReplyDecoder decoder_;
    std::string stream_;
    std::size_t covered_ = 0;
    bool keeping_ = false;
    std::vector<DecodedReply> completed_;
    std::array<std::size_t, 5> kindCounts_{};
};

// What the display owes, in order: query replies (ESC, the query's letters,
// the answer, ';') and single ACK or NAK bytes.  Checks the bytes that come
// back against that list.
class ReplyStreamCheck : public FaultLog {
public:
    // match() lives on the items taken from replies_, and these are collected only after this
    // call.
    ReplyStreamCheck() { replies_.keepItems(); }

    // A reply to `query` with `answer`, not due before `notBefore`.
    void expectReply(std::string_view query, std::string answer, Nanos notBefore) {
        // The letters are copied, so the caller's view need not outlive the call.
        owed_.push_back({DecodedReply::Kind::Reply, std::string(query), std::move(answer), notBefore});
    }
    void expectAck(Nanos notBefore) { owed_.push_back({DecodedReply::Kind::Ack, {}, {}, notBefore}); }

    void take(uint8_t byte, Nanos now) {
        // Counted first, so positions in these faults start at 1.
        ++taken_;
        replies_.feed(byte);
        // Framing faults are taken over before matching, so they win over the mismatch that they
        // usually cause.
        if (!replies_.ok()) fail(taken_, replies_.fault());
        for (const DecodedReply& item : replies_.takeItems()) match(item, now);
    }

    // Everything owed must have come, and nothing more.
    void finish() {
        // An entry leaves the list only when a complete reply, ACK or NAK arrives, so an answer
        // that broke off is still owed.
        if (!owed_.empty()) fail(taken_, std::to_string(owed_.size()) + " replies owed at the end");
    }

    std::size_t matched() const { return matched_; }

private:
    // For an ACK the query and the answer stay empty.
    struct Owed {
        DecodedReply::Kind kind;
        std::string query;
        std::string answer;
        Nanos notBefore;
    };

    void match(const DecodedReply& item, Nanos now) {
        // A NAK is let through although nothing here expects one; the comparison below then
        // reports what was due in its place.
        if (item.kind != DecodedReply::Kind::Reply && item.kind != DecodedReply::Kind::Ack &&
            item.kind != DecodedReply::Kind::Nak)
            return fail(taken_, "not a query reply, ACK or NAK: " + describe(item));
        if (owed_.empty()) return fail(taken_, "nothing was asked, yet came " + describe(item));
        // A copy, because pop_front() destroys the entry while the message below still needs it.
        const Owed owed = owed_.front();
        owed_.pop_front();
        // The null test must come first: a reply whose letters were not recognised has no query to
        // look into.
        if (item.kind != owed.kind || (item.kind == DecodedReply::Kind::Reply &&
                                       (!item.query || item.query->letters != owed.query || item.text != owed.answer)))
            return fail(taken_, "came " + describe(item) + " instead of " +
                                    (owed.kind == DecodedReply::Kind::Ack ? std::string("ACK")
                                                                          : owed.query + " " + quoteBytes(owed.answer)));
        // The time is that of the item's last byte; arriving exactly at notBefore is allowed.
        if (now < owed.notBefore) return fail(taken_, describe(item) + " came too early");
        ++matched_;
    }

    ReplyChecker replies_;
    std::deque<Owed> owed_;
    std::size_t taken_ = 0;
    std::size_t matched_ = 0;
};

// A Display fed byte by byte beside a FrameChecker on the same bytes.  After
// every byte the display's state must agree with the commands decoded so far
// (graphics position, modes, fonts, cursor mode; text position after TP, TH,
// TC and !D; a blank screen after GC and TC), the text position must lie on
// the screen, the cursor must stand where its mode puts it, and every reply
// byte that has fallen due is checked against what the queries and EE asked
// for.
class DisplayChecker : public FaultLog {
public:
    // One byte at 19200 baud, ten bit times.
    static constexpr Nanos kByteTime{520'833};

    DisplayChecker() : display_(options()) {
        // The callback holds this object's address. The FrameChecker member cannot be copied, so
        // neither can this class.
        display_.setCommandLog([this](const std::string& line) {
            ++logged_;
            if (line.empty()) fail(fed_, "an empty log line");
        });
    }

    void feed(uint8_t byte) {
        // The clock moves before the byte is fed, so the first byte arrives at 520833 ns and not
        // at 0.
        now_ += kByteTime;
        ++fed_;
        display_.feed(byte, now_);
        frames_.feed(byte);
        // The expected state must be brought up to date after both decoders have seen the byte and
        // before checkState() compares. Replies are also noted here, ahead of drain(), or an
        // immediate answer would count as unasked.
        if (const auto& command = frames_.lastCommand()) follow(*command);
        checkState();
        drain(now_);
        if (!frames_.ok()) fail(fed_, frames_.fault());
    }

    void finish() {
        feed(kEot);
        // Not frames_.finish(), which would feed a second EOT to the decoder alone and upset the
        // item count compared below.
        frames_.checkCovered();
        if (!frames_.ok()) fail(fed_, frames_.fault());
        // An hour is far beyond the erase time, so an ACK still pending falls due; now_ itself
        // stays as it is.
        drain(now_ + std::chrono::hours(1));
        replies_.finish();
        if (!replies_.ok()) fail(fed_, replies_.fault());
        if (logged_ != frames_.items())
            fail(fed_, "the display decoded " + std::to_string(logged_) + " items, the decoder alone " +
                           std::to_string(frames_.items()));
    }

    FrameChecker& frames() { return frames_; }
    const Display& display() const { return display_; }
    std::size_t repliesMatched() const { return replies_.matched(); }

private:
    static DisplayOptions options() {
        DisplayOptions o;
        o.eraseDuration = kEraseTime;
        return o;
    }
    // Shared by the display's options and the ACK expected after EE, so the two must not drift
    // apart. 576 byte times fall 192 ns short of it, so the ACK may come with the 577th byte after
    // EE at the earliest.
    static constexpr Nanos kEraseTime = std::chrono::milliseconds(300);

    // Whole rows only: a height of 100 with a font of 12 would give 8. The font number must be a
    // known one, which holds for textFont_ because follow() stores no other.
    static int rowsOf(int fontNumber) { return Framebuffer::kHeight / fontByNumber(fontNumber)->height; }

    void follow(const Decoded& c) {
        // Read for every command, though only some have two parameters; the cases below use just
        // those that belong to them.
        const int p0 = c.params[0], p1 = c.params[1];
        switch (c.command->id) {
        case CommandId::GP:
        // Stored as sent, without clipping to the screen.
        case CommandId::GL: graphics_ = {p0, p1}; break;
        case CommandId::GH: graphics_ = {0, 0}; break;
        case CommandId::GF:
            // An unknown number leaves the current font in place. Modes out of range are likewise
            // ignored below, not clamped.
            if (fontByNumber(p0)) graphicsFont_ = p0;
            break;
        case CommandId::TF:
            if (fontByNumber(p0)) textFont_ = p0;
            break;
        case CommandId::GM:
            if (p0 >= 0 && p0 <= 3) graphicsMode_ = p0;
            break;
        case CommandId::TM:
            if (p0 >= 0 && p0 <= 3) textMode_ = p0;
            break;
        case CommandId::SetCursor:
            if (p0 >= 0 && p0 <= 6) cursorMode_ = p0;
            break;
        case CommandId::TP:
            // Positions are clamped, so 0,0 means 1,1. The lowest row depends on the text font in
            // force.
            expectText({std::clamp(p0, 1, Display::kTextColumns), std::clamp(p1, 1, rowsOf(textFont_))}, c);
            break;
        case CommandId::TH: expectText({1, 1}, c); break;
        case CommandId::TC:
            expectText({1, 1}, c);
            expectBlank(c);
            break;
        case CommandId::GC: expectBlank(c); break;
        case CommandId::Demo:
            graphics_ = {0, 0};
            expectText({1, 1}, c);
            break;
        case CommandId::QueryVersion: replies_.expectReply(c.command->letters, std::string(Display::kVersion), now_); break;
        case CommandId::TQueryP: {
            // Text output moves this position and is not modelled here, so the answer is checked
            // against what the display itself reports at the moment of the query.
            const TextPosition at = display_.textPosition();
            replies_.expectReply(c.command->letters, std::to_string(at.column) + "," + std::to_string(at.row), now_);
            break;
        }
        case CommandId::EQueryF: replies_.expectReply(c.command->letters, std::to_string(eepromFree_), now_); break;
        case CommandId::EE:
            // Erasing frees the whole memory, and later queries expect that at once, without
            // waiting for the ACK.
            eepromFree_ = Display::kEepromBytes;
            replies_.expectAck(now_ + kEraseTime);
            break;
        // Nothing tracked here changes with these, and checkState() still demands that they leave
        // the graphics position, fonts, modes and cursor mode alone.
        case CommandId::GR:
        case CommandId::GfR:
        case CommandId::GK:
        case CommandId::GE:
        case CommandId::GZ:
        case CommandId::GT: break;
        }
    }

    void expectText(TextPosition expected, const Decoded& c) {
        const TextPosition at = display_.textPosition();
        if (at != expected)
            fail(fed_, "after " + describe(c) + " the text position is " + std::to_string(at.column) + "," +
                           std::to_string(at.row) + ", not " + std::to_string(expected.column) + "," +
                           std::to_string(expected.row));
    }

    void expectBlank(const Decoded& c) {
        if (!display_.framebuffer().samePixels(Framebuffer{})) fail(fed_, "pixels left lit after " + describe(c));
    }

    void checkState() {
        const Point g = display_.graphicsPosition();
        const std::array<int, 7> actual{g.x, g.y, display_.graphicsFontNumber(), display_.textFontNumber(),
                                      int(display_.graphicsWriteMode()), int(display_.textWriteMode()),
                                      display_.cursorMode()};
        // Same order as in actual and in the message text; the three must be changed together.
        const std::array<int, 7> expected{graphics_.x, graphics_.y, graphicsFont_, textFont_,
                                        graphicsMode_, textMode_, cursorMode_};
        if (actual != expected) {
            std::string text = "state (graphics x, y, fonts, modes, cursor mode) is";
            for (int v : actual) text += " " + std::to_string(v);
            text += ", expected";
            for (int v : expected) text += " " + std::to_string(v);
            return fail(fed_, text);
        }
        const TextPosition t = display_.textPosition();
        // Only the bounds are tested for every byte. The row limit follows the current font, so a
        // change to a taller one must not leave the position below the last row.
        if (t.column < 1 || t.column > Display::kTextColumns || t.row < 1 || t.row > rowsOf(textFont_))
            return fail(fed_, "text position " + std::to_string(t.column) + "," + std::to_string(t.row) +
                                  " off the screen in font " + std::to_string(textFont_));
        const CursorView cursor = display_.cursor();
        const bool atText = cursorMode_ == 1 || cursorMode_ == 2;
        const bool atGraphics = cursorMode_ >= 3;
        // Text rows count from the top but y counts from the bottom, and the cursor sits on the
        // lowest line of its cell: column 3, row 2 gives x = 2 * kWidth and y = kHeight - 2 *
        // height. In mode 0 the position must read 0,0.
        const Point expectedAt = atText ? Point{(t.column - 1) * Font::kWidth,
                                                Framebuffer::kHeight - t.row * fontByNumber(textFont_)->height}
                                        : atGraphics ? graphics_ : Point{0, 0};
        // The underline must fit on the screen up to its last pixel. A graphics cursor has no such
        // test, since its position may lie outside.
        if ((cursor.shape == CursorView::Shape::None) != (cursorMode_ == 0) || Point{cursor.x, cursor.y} != expectedAt ||
            (atText && !Framebuffer::contains(cursor.x + CursorView::kUnderlineLength - 1, cursor.y)))
            fail(fed_, "cursor at " + std::to_string(cursor.x) + "," + std::to_string(cursor.y) + " in mode " +
                           std::to_string(cursorMode_));
    }

    void drain(Nanos now) {
        while (auto byte = display_.takeReply(now)) replies_.take(*byte, now);
        if (!replies_.ok()) fail(fed_, replies_.fault());
    }

    Display display_;
    FrameChecker frames_;
    ReplyStreamCheck replies_;
    Nanos now_{0};
    std::size_t fed_ = 0;
    std::size_t logged_ = 0;

    // From here on the expected state. The starting values must equal those of a new Display, or
    // the first byte fed already reports a fault.
    Point graphics_{};
    int graphicsFont_ = kDefaultFontNumber;
    int textFont_ = kDefaultFontNumber;
    int graphicsMode_ = 0;
    int textMode_ = 0;
    int cursorMode_ = Display::kInitialCursorMode;
    uint32_t eepromFree_ = Display::kEepromBytes - Display::kEepromInUseAtStart;
};

}  // namespace sim::display::testing

#endif
