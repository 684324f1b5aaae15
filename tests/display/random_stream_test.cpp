// A million pseudo-random bytes, with a fixed seed, through the frame
// decoder, the reply decoder and the whole display, checked by the
// invariants of parser_checks.h.  The mix is weighted towards the bytes that
// frames are made of, with whole well-formed frames among the noise, so that
// the streams reach every command and every way of breaking one.
#include "tests/display/parser_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace sim::display::testing {
namespace {

constexpr std::size_t kStreamBytes = 1'000'000;

// A well-formed frame placed in the stream, and how it must decode.
struct Placed {
    std::size_t at;
    std::string expected;
};

struct Stream {
    std::string bytes;
    std::vector<Placed> frames;
};

class Mixer {
public:
    explicit Mixer(uint32_t seed) : rng_(seed) {}

    int below(int n) { return int(rng_() % uint32_t(n)); }
    uint8_t anyByte() { return uint8_t(rng_()); }
    char oneOf(std::string_view chars) { return chars[below(int(chars.size()))]; }

    // Mostly values that land on the screen or in a mode's range, some
    // negative, the edges of the 16-bit range, and any 16-bit value.
    int16_t value() {
        static constexpr std::array<int16_t, 8> kEdges = {INT16_MIN, INT16_MAX, -1, 0, 239, 240, 63, 64};
        switch (below(10)) {
        case 0:
        case 1:
        case 2:
        case 3: return int16_t(below(260));
        case 4:
        case 5: return int16_t(below(10));
        case 6: return int16_t(-below(20));
        case 7: return kEdges[below(int(kEdges.size()))];
        default: return int16_t(rng_());
        }
    }

    // Text for GT: short as a rule, now and then longer than the decoder keeps.
    std::string graphicsText() {
        const int length = below(100) == 0 ? 200 + below(200) : below(12);
        std::string text;
        while (int(text.size()) < length) {
            const uint8_t b = anyByte();
            if (b != kEsc && b != kEot) text += char(b);
        }
        return text;
    }

    std::discrete_distribution<int> weights(std::initializer_list<double> w) { return {w}; }
    int pick(std::discrete_distribution<int>& d) { return d(rng_); }

private:
    std::mt19937 rng_;
};

void appendRun(std::string& out, Mixer& mix, std::string_view chars, int shortest, int longest) {
    for (int n = shortest + mix.below(longest - shortest + 1); n > 0; --n) out += mix.oneOf(chars);
}

const CommandSyntax& anyCommand(Mixer& mix) { return kCommandSet[std::size_t(mix.below(int(kCommandCount)))]; }

Stream commandStream(uint32_t seed) {
    Mixer mix(seed);
    enum Piece { WholeFrame, Esc, Letters, Digits, Minus, Comma, Semicolon, Eot, LineControl, Any, Printable };
    auto pieces = mix.weights({20, 14, 14, 14, 3, 7, 7, 4, 4, 9, 4});
    Stream s;
    while (s.bytes.size() < kStreamBytes) {
        switch (Piece(mix.pick(pieces))) {
        case WholeFrame: {
            Decoded frame;
            frame.kind = Decoded::Kind::Command;
            frame.command = &anyCommand(mix);
            for (std::size_t i = 0; i < frame.command->paramCount; ++i) frame.params[i] = mix.value();
            if (frame.command->textUntilEot) frame.text = mix.graphicsText();
            const std::string bytes = encodeCommand(frame);
            if (frame.text.size() > FrameDecoder::kMaxTextBytes) frame.text.resize(FrameDecoder::kMaxTextBytes);
            s.frames.push_back({s.bytes.size(), describe(frame)});
            s.bytes += bytes;
            break;
        }
        case Esc: s.bytes += char(kEsc); break;
        case Letters: {
            const std::string_view letters = anyCommand(mix).letters;
            s.bytes += letters.substr(0, mix.below(3) == 0 ? 1 + mix.below(int(letters.size())) : letters.size());
            break;
        }
        case Digits:
            if (mix.below(20) == 0) appendRun(s.bytes, mix, "0123456789", 6, 30);
            else appendRun(s.bytes, mix, "0123456789", 1, 5);
            break;
        case Minus: s.bytes += '-'; break;
        case Comma: s.bytes += char(kParamSeparator); break;
        case Semicolon: s.bytes += char(kParamEnd); break;
        case Eot: s.bytes += char(kEot); break;
        case LineControl: s.bytes += mix.oneOf("\r\n\b"); break;
        case Any: s.bytes += char(mix.anyByte()); break;
        case Printable:
            for (int n = 1 + mix.below(8); n > 0; --n) s.bytes += char(0x20 + mix.below(0x5F));
            break;
        }
    }
    return s;
}

// What a display might send, and worse: replies to the three queries with
// answers of every length, cut-off replies, ACK, NAK and noise.
std::string replyStream(uint32_t seed) {
    Mixer mix(seed);
    enum Piece { Esc, QueryLetters, Answer, LongAnswer, Semicolon, Ack, Nak, Any };
    auto pieces = mix.weights({16, 14, 20, 2, 14, 6, 6, 12});
    static constexpr std::array<std::string_view, 3> kQueries = {"?V", "T?P", "E?F"};
    std::string out;
    while (out.size() < kStreamBytes) {
        switch (Piece(mix.pick(pieces))) {
        case Esc: out += char(kEsc); break;
        case QueryLetters: out += kQueries[std::size_t(mix.below(int(kQueries.size())))]; break;
        case Answer: appendRun(out, mix, "0123456789,.KELVO-EMU ", 1, 12); break;
        case LongAnswer: appendRun(out, mix, "0123456789ABCDEF", 50, 120); break;
        case Semicolon: out += char(kParamEnd); break;
        case Ack: out += char(kAck); break;
        case Nak: out += char(kNak); break;
        case Any: out += char(mix.anyByte()); break;
        }
    }
    return out;
}

// Every well-formed frame placed among the noise is decoded as itself, at
// its place, whatever came before it.
void expectPlacedFramesDecoded(const Stream& stream, const FrameChecker& checker) {
    const auto& decoded = checker.commands();
    std::size_t missing = 0;
    std::string first;
    for (const Placed& frame : stream.frames) {
        const auto it = std::lower_bound(decoded.begin(), decoded.end(), frame.at,
                                         [](const auto& command, std::size_t at) { return command.first < at; });
        if (it == decoded.end() || it->first != frame.at || it->second != frame.expected) {
            if (missing++ == 0)
                first = frame.expected + " at byte " + std::to_string(frame.at) + ", decoded " +
                        (it == decoded.end() ? std::string("nothing") : it->second + " at " + std::to_string(it->first));
        }
    }
    EXPECT_EQ(missing, 0u) << "of " << stream.frames.size() << " placed frames; the first: " << first;
}

// The mix is only worth something if it reaches every command, and breaks
// frames as well as completing them.
void expectEveryCommandReached(const FrameChecker& checker) {
    for (const CommandSyntax& c : kCommandSet)
        EXPECT_GT(checker.commandCounts()[std::size_t(c.id)], 100u) << c.letters;
    EXPECT_GT(checker.malformed(), 10'000u);
    EXPECT_GT(checker.texts(), 10'000u);
}

TEST(RandomStream, FrameDecoderAccountsForEveryByte) {
    const Stream stream = commandStream(20240611);
    FrameChecker checker;
    checker.recordCommands();
    for (char b : stream.bytes) checker.feed(uint8_t(b));
    checker.finish();
    EXPECT_TRUE(checker.ok()) << checker.fault();
    expectPlacedFramesDecoded(stream, checker);
    expectEveryCommandReached(checker);
}

TEST(RandomStream, ReplyDecoderAccountsForEveryByte) {
    const std::string stream = replyStream(77031);
    ReplyChecker checker;
    for (char b : stream) checker.feed(uint8_t(b));
    checker.finish();
    EXPECT_TRUE(checker.ok()) << checker.fault();
    for (std::size_t kind = 0; kind < checker.kindCounts().size(); ++kind)
        EXPECT_GT(checker.kindCounts()[kind], 1000u) << "reply kind " << kind;
}

TEST(RandomStream, DisplayKeepsItsStateAndRepliesInOrder) {
    const Stream stream = commandStream(5318008);
    DisplayChecker checker;
    checker.frames().recordCommands();
    for (char b : stream.bytes) checker.feed(uint8_t(b));
    checker.finish();
    EXPECT_TRUE(checker.ok()) << checker.fault();
    expectPlacedFramesDecoded(stream, checker.frames());
    expectEveryCommandReached(checker.frames());
    EXPECT_GT(checker.repliesMatched(), 1000u);
}

// The reply check itself: each broken reply stream must be caught.
struct ReplyCase {
    const char* name;
    bool ackOwed;  // else a ?V reply with the display's version is owed
    std::string bytes;
    Nanos arrival;
    bool caught;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ReplyStreamCheckTable : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyStreamCheckTable, CatchesWhatIsWrong) {
    const ReplyCase& c = GetParam();
    ReplyStreamCheck check;
    if (c.ackOwed) check.expectAck(Nanos{100});
    else check.expectReply("?V", std::string(Display::kVersion), Nanos{0});
    for (char b : c.bytes) check.take(uint8_t(b), c.arrival);
    check.finish();
    EXPECT_EQ(!check.ok(), c.caught) << check.fault();
}

const std::string kVersionReply = "\x1b?V" + std::string(Display::kVersion) + ";";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyStreamCheckTable,
    ::testing::Values(ReplyCase{"OwedReply", false, kVersionReply, Nanos{0}, false},
                      ReplyCase{"OwedAck", true, "\x06", Nanos{100}, false},
                      ReplyCase{"StrayByteFirst", false, "x" + kVersionReply, Nanos{0}, true},
                      ReplyCase{"NoTerminator", false, kVersionReply.substr(0, kVersionReply.size() - 1), Nanos{0}, true},
                      ReplyCase{"OtherAnswer", false, "\x1b?V1.0;", Nanos{0}, true},
                      ReplyCase{"OtherQuery", false, "\x1bT?P" + std::string(Display::kVersion) + ";", Nanos{0}, true},
                      ReplyCase{"AckForReply", false, "\x06", Nanos{0}, true},
                      ReplyCase{"NakForAck", true, "\x15", Nanos{100}, true},
                      ReplyCase{"AckTooEarly", true, "\x06", Nanos{99}, true},
                      ReplyCase{"OneTooMany", true, "\x06\x06", Nanos{100}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sim::display::testing
