/*
 * Checks the RFC 2217 decoder, the encoder and the client session on byte vectors in memory,
 * without a socket. The decoder tests render its callbacks as one text line and compare that line
 * over different splits of the same stream. The session tests play the server by hand: bytes go in
 * through hear(), replies and settings pile up in one buffer, and take() empties it so that the
 * next check sees only what came since. Order matters there, because settings leave only once the
 * com-port option is agreed, and notes read earlier are gone from later counts.
 */
#include "sim/line/rfc2217_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim::rfc2217 {
namespace {

using Bytes = std::vector<uint8_t>;

// What the decoder found, as text, so that any two splits can be compared.
struct Recorded : Sink {
    std::string log;
    // Data waits here rather than going straight to the log, since one run may arrive in several
    // calls. {1, 2, 3} cut after the first byte must still read "data[1,2,3,] " and not as two
    // runs.
    std::string pendingData;
    void flush() {
        // An empty run writes nothing, so two commands in a row, or a cut at either end, leave no
        // "data[] " behind.
        if (!pendingData.empty()) log += "data[" + pendingData + "] ";
        pendingData.clear();
    }
    void data(const uint8_t* b, std::size_t n) override {
        for (std::size_t i = 0; i < n; ++i) pendingData += std::to_string(b[i]) + ",";
    }
    void negotiation(uint8_t verb, uint8_t option) override {
        // The waiting data goes out first, which keeps the log in stream order: a 7 before IAC DO
        // gives "data[7,] neg253/44 ".
        flush();
        log += "neg" + std::to_string(verb) + "/" + std::to_string(option) + " ";
    }
    void comPort(uint8_t command, const uint8_t* v, std::size_t n, bool truncated) override {
        flush();
        log += "cp" + std::to_string(command) + "(";
        for (std::size_t i = 0; i < n; ++i) log += std::to_string(v[i]) + ",";
        // The exclamation mark is the only trace of the truncated flag in the text; the
        // overlong-value test searches for it.
        log += truncated ? ")! " : ") ";
    }
    // Must end every recording: data after the last command is still waiting and would otherwise
    // be missing from the log.
    std::string done() {
        flush();
        return log;
    }
};

// One decoder takes both halves, so its state has to survive the gap between them. The cut may be
// 0 or the full size, which feeds an empty half, but not more, as the second length would wrap
// around.
std::string decodeInTwo(const Bytes& stream, std::size_t cut) {
    Decoder d;
    Recorded r;
    d.feed(stream.data(), cut, r);
    d.feed(stream.data() + cut, stream.size() - cut, r);
    return r.done();
}

// Every cut of the stream (an IAC, a verb or a subnegotiation split across
// two reads) must read as the whole does.
TEST(Rfc2217Decoder, ReadsTheSameWhereverTheStreamIsCut) {
    struct Row {
        const char* what;
        Bytes stream;
        // Bytes are printed in decimal, so IAC DO COM-PORT reads "neg253/44 " and a modem state of
        // 0xB0 reads "cp107(176,) ".
        std::string expected;
    };
    const Row rows[] = {
        {"plain data", {1, 2, 3}, "data[1,2,3,] "},
        {"a doubled 0xFF in data is one", {1, kIac, kIac, 2}, "data[1,255,2,] "},
        {"two doubled 0xFF in a row", {kIac, kIac, kIac, kIac}, "data[255,255,] "},
        {"negotiation between data", {7, kIac, kDo, kComPort, 8}, "data[7,] neg253/44 data[8,] "},
        {"an answer with a doubled 0xFF in its value",
         {kIac, kSb, kComPort, 101, 0, 0, 0, kIac, kIac, kIac, kSe, 9},
         "cp101(0,0,0,255,) data[9,] "},
        {"modem state", {kIac, kSb, kComPort, 107, 0xB0, kIac, kSe}, "cp107(176,) "},
        {"another option's subnegotiation is passed over", {kIac, kSb, 24, 1, kIac, kSe, 5}, "data[5,] "},
        {"NOP and GA carry nothing", {1, kIac, 241, 2, kIac, 249}, "data[1,2,] "},
    };
    for (const Row& row : rows) {
        // The bound is inclusive so that the uncut stream is read too: three bytes give four cuts,
        // 0 to 3.
        for (std::size_t cut = 0; cut <= row.stream.size(); ++cut) {
            SCOPED_TRACE(std::string(row.what) + ", cut at " + std::to_string(cut));
            EXPECT_EQ(decodeInTwo(row.stream, cut), row.expected);
        }
    }
}

TEST(Rfc2217Decoder, AnOverlongValueIsCutAndMarkedNotKept) {
    // With a cut at 500, the first half holds these 4 header bytes and 496 of the value, so the
    // overflow has to be tracked over both reads.
    Bytes stream = {kIac, kSb, kComPort, 100};
    for (int i = 0; i < 1000; ++i) stream.push_back('x');
    stream.insert(stream.end(), {kIac, kSe, 1});
    const std::string got = decodeInTwo(stream, 500);
    // The text pins two things: the value is marked as truncated, and the decoder still finds the
    // closing IAC SE, so the 1 behind it is data again. How many bytes of the value are kept is
    // left open.
    EXPECT_NE(got.find(")! data[1,]"), std::string::npos) << got;
}

TEST(Rfc2217Encoder, DoublesEvery0xFFInDataAndInsideValues) {
    Bytes out;
    encodeData(0x41, out);
    encodeData(0xFF, out);
    EXPECT_EQ(out, (Bytes{0x41, 0xFF, 0xFF}));
    out.clear();
    // The rate goes out high byte first as 00 FF 01 FF, and doubling makes six bytes of those
    // four. The IAC SE that closes the message is not doubled.
    encodeComPort(kSetBaudRate, baudValue(0x00FF01FF), out);
    EXPECT_EQ(out, (Bytes{kIac, kSb, kComPort, 1, 0, 0xFF, 0xFF, 1, 0xFF, 0xFF, kIac, kSe}));
}

// ---- the client's session ------------------------------------------------------

LineSettings at(uint32_t divisor, uint8_t bits = 8, char parity = 'N', uint8_t stop = 1) {
    LineSettings s;
    // A divisor of 115200 baud: 12 stands for 9600 in these tests and 1 for 115200.
    s.divisor = divisor;
    s.dataBits = bits;
    s.parity = parity;
    s.stopBits = stop;
    // Both lines are on by default, so the first settings end with DTR on and RTS on, and a test
    // that clears one sees a single control message for it.
    s.dtr = s.rts = true;
    return s;
}

Bytes comPort(uint8_t command, Bytes value) {
    Bytes out;
    encodeComPort(command, value, out);
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct Session {
    ClientSession s;
    Bytes sent;
    Bytes toUart;
    // The opening requests are already in the buffer after construction; a test that compares or
    // counts output has to take them out first.
    Session() { s.start(sent); }
    void hear(const Bytes& b) { s.received(b.data(), b.size(), toUart, sent); }
    Bytes take() { return std::exchange(sent, {}); }
};

// The orders servers use: answers to each request, their own requests
// first, the com-port option before binary mode, and requests of options
// that a serial line does not want.
TEST(Rfc2217Session, AgreesInTheOrdersServersUseAndNeverAnswersItsOwnRequestsBack) {
    const Bytes doCom = {kIac, kDo, kComPort}, doBin = {kIac, kDo, kBinary}, willBin = {kIac, kWill, kBinary};
    struct Row {
        const char* what;
        Bytes server;
        Bytes answered;  // what the client says back beyond the settings
    };
    // Agreeing to what the client itself asked for draws no reply, so only foreign options show up
    // as answers. In the last row WILL 3, DO 3 and WILL 1 are each declined, while DONT 1 gets
    // nothing back, since that option was never on.
    const Row rows[] = {
        {"answers in the order asked", cat({doBin, willBin, doCom}), {}},
        {"com port first", cat({doCom, willBin, doBin}), {}},
        {"the server asks for echo and suppress-go-ahead too",
         cat({{kIac, kWill, 1}, {kIac, kWill, 3}, doBin, willBin, doCom}),
         {kIac, kDont, 1, kIac, kDont, 3}},
        {"the server asks for a terminal type", cat({{kIac, kDo, 24}, doCom, doBin, willBin}), {kIac, kWont, 24}},
        {"ser2net 4.3's own order, before it has read anything",
         cat({{kIac, kWill, 3}, {kIac, kDo, 3}, {kIac, kWill, 1}, {kIac, kDont, 1}, doBin, willBin, doCom}),
         {kIac, kDont, 3, kIac, kWont, 3, kIac, kDont, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Session c;
        EXPECT_EQ(c.take(), (Bytes{kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kWill, kComPort}));
        // Given too early on purpose: the session has to remember these and send them by itself
        // when DO COM-PORT arrives.
        c.s.settings(at(12), c.sent);
        EXPECT_TRUE(c.take().empty()) << "settings before the agreement";
        for (uint8_t b : row.server) c.hear({b});  // one byte a read: the worst split
        EXPECT_EQ(c.s.agreement(), ClientSession::Agreement::kAgreed);
        EXPECT_TRUE(c.s.binaryBothWays());
        const Bytes settings = cat({comPort(kSetBaudRate, baudValue(9600)), comPort(kSetDataSize, {8}),
                                    comPort(kSetParity, {kParityNone}), comPort(kSetStopSize, {kStopOne}),
                                    comPort(kSetControl, {kNoFlowControl}), comPort(kSetControl, {kBreakOff}),
                                    comPort(kSetControl, {kDtrOn}), comPort(kSetControl, {kRtsOn})});
        Bytes expected = row.answered;
        // The settings leave at the moment of the agreement, among the answers.
        Bytes got = c.take();
        // Where the settings land depends on the server's order, so the block is searched for and
        // cut out before the rest is compared. Only one copy is removed, so settings sent twice
        // would fail. Adding to i, rather than subtracting from the size, keeps the bound from
        // wrapping when the output is shorter than the block.
        for (std::size_t i = 0; i + settings.size() <= got.size(); ++i)
            if (Bytes(got.begin() + long(i), got.begin() + long(i + settings.size())) == settings) {
                got.erase(got.begin() + long(i), got.begin() + long(i + settings.size()));
                break;
            }
        EXPECT_EQ(got, expected);
    }
}

TEST(Rfc2217Session, ARefusalOfTheComPortOptionIsNoAgreement) {
    Session c;
    c.hear({kIac, kDo, kBinary, kIac, kWill, kBinary, kIac, kDont, kComPort});
    EXPECT_EQ(c.s.agreement(), ClientSession::Agreement::kRefused);
}

// Each message sent earns one answer in the trace: a server that answers
// without end is said once and then passed over.
TEST(Rfc2217Session, AnswersBeyondWhatWasAskedArePassedOver) {
    Session c;
    c.hear({kIac, kDo, kComPort});
    c.s.settings(at(12), c.sent);
    c.s.takeNotes();
    // The rate matches what was asked, so the one kDiffers note expected below is about the
    // surplus of answers and not about their value.
    for (int i = 0; i < 1000; ++i) c.hear(comPort(101, baudValue(9600)));
    int answered = 0, said = 0;
    for (const auto& n : c.s.takeNotes()) {
        answered += n.kind == ClientSession::Note::kAnswered;
        said += n.kind == ClientSession::Note::kDiffers;
    }
    // Only one of the eight messages set the baud rate, yet eight baud answers are traced: the
    // allowance counts messages sent, whatever their command.
    EXPECT_EQ(answered, 8) << "the eight messages of the first settings";
    EXPECT_EQ(said, 1);
}

// A server that turns binary mode on and off for ever is answered each
// time (the option's state follows it), but said to turn it off only once.
TEST(Rfc2217Session, AServerTogglingBinaryModeIsSaidOnce) {
    Session c;
    c.hear({kIac, kDo, kBinary, kIac, kWill, kBinary, kIac, kDo, kComPort});
    c.take();
    c.s.takeNotes();
    for (int i = 0; i < 100; ++i) {
        c.hear({kIac, kDont, kBinary});
        c.hear({kIac, kDo, kBinary});
    }
    // A round has two changes, DONT and then DO, with a three-byte reply to each: 6 bytes, or 600
    // in 100 rounds. The take() before the loop keeps the opening requests out of this count.
    EXPECT_EQ(c.take().size(), 100u * 6u) << "each change answered";
    int said = 0;
    for (const auto& n : c.s.takeNotes()) said += n.kind == ClientSession::Note::kDiffers;
    EXPECT_EQ(said, 1);
    EXPECT_TRUE(c.s.binaryBothWays());
}

TEST(Rfc2217Session, SendsOnlyWhatChangedAndDoublesData) {
    Session c;
    c.hear({kIac, kDo, kComPort});
    c.s.settings(at(12), c.sent);
    c.take();
    LineSettings next = at(1);  // 115200
    next.dtr = false;
    c.s.settings(next, c.sent);
    EXPECT_EQ(c.take(), cat({comPort(kSetBaudRate, baudValue(115200)), comPort(kSetControl, {kDtrOff})}));
    c.s.settings(next, c.sent);
    EXPECT_TRUE(c.take().empty()) << "nothing changed";
    // at() turns DTR back on, so a DTR message joins the three for the frame format; the divisor
    // is still 1 and no baud rate is sent.
    c.s.settings(at(1, 7, 'E', 2), c.sent);
    EXPECT_EQ(c.take(), cat({comPort(kSetDataSize, {7}), comPort(kSetParity, {kParityEven}),
                             comPort(kSetStopSize, {kStopTwo}), comPort(kSetControl, {kDtrOn})}));
    c.s.data(0xFF, c.sent);
    c.s.data(0x20, c.sent);
    EXPECT_EQ(c.take(), (Bytes{0xFF, 0xFF, 0x20}));
    c.hear({0x41, kIac, kIac, 0x42});
    EXPECT_EQ(c.toUart, (Bytes{0x41, 0xFF, 0x42}));
}

// Answers 101 to 106: the same as asked is only traced; a different one is
// said once however often it comes; 107 is the modem state.
TEST(Rfc2217Session, AnswersThatDifferAreNotedOnceAndModemStateIsKept) {
    struct Row {
        Bytes answer;
        const char* differs;  // null: as asked
    };
    const Row rows[] = {
        {comPort(101, baudValue(9600)), nullptr},
        {comPort(101, baudValue(4800)), "at 4800 baud, not 9600"},
        {comPort(102, {8}), nullptr},
        {comPort(102, {7}), "7 data bits, not 8"},
        {comPort(103, {kParityNone}), nullptr},
        {comPort(103, {kParityOdd}), "SET-PARITY O, not parity N"},
        {comPort(104, {kStopOne}), nullptr},
        {comPort(104, {kStopTwo}), "SET-STOPSIZE 2"},
        {comPort(105, {kDtrOn}), nullptr},
        {comPort(105, {kRtsOff}), "RTS off to RTS on"},
        {comPort(105, {kNoFlowControl}), nullptr},
        {comPort(105, {kBreakOn}), nullptr},  // ser2net's answer to any break command
        {comPort(105, {7}), nullptr},         // a state asked for (DTR), not a setting
        {comPort(106, {0x60}), nullptr},
    };
    for (const Row& row : rows) {
        Session c;
        c.hear({kIac, kDo, kComPort});
        c.s.settings(at(12), c.sent);
        c.s.takeNotes();
        // The same answer comes twice to show both rules at once: a difference is noted the first
        // time only, while the trace gets a note for each.
        c.hear(row.answer);
        c.hear(row.answer);
        int differing = 0, answered = 0;
        std::string text;
        for (const auto& n : c.s.takeNotes()) {
            if (n.kind == ClientSession::Note::kDiffers) {
                ++differing;
                text = n.text;
            }
            if (n.kind == ClientSession::Note::kAnswered) ++answered;
        }
        // Takes the message apart by position: IAC SB COM-PORT and the command come before the
        // value, IAC SE after it, hence the offset of 4 and the 6 bytes less. This works because
        // no value in the table holds a 0xFF that would be doubled.
        SCOPED_TRACE(describeAnswer(row.answer[3], row.answer.data() + 4, row.answer.size() - 6));
        EXPECT_EQ(differing, row.differs ? 1 : 0);
        if (row.differs) {
            EXPECT_NE(text.find(row.differs), std::string::npos) << text;
        }
        // 106 reports line state and answers none of the settings messages, so it leaves no
        // kAnswered note; the two answers of the other rows fit within the eight allowed.
        EXPECT_EQ(answered, row.answer[3] == 106 ? 0 : 2);
    }
    Session c;
    // Before the first 107 there is no modem state at all, which differs from a state with all
    // lines off.
    EXPECT_FALSE(c.s.modemLines());
    c.hear({kIac, kDo, kComPort});
    c.hear(comPort(107, {0xFF}));  // a doubled 0xFF inside the value
    // Only the upper four bits, the line states, are kept: 0xFF becomes 0xF0, and the 0x01 sent
    // with CTS below is dropped likewise.
    EXPECT_EQ(c.s.modemLines(), uint8_t(0xF0));
    c.hear(comPort(107, {kModemCts | 0x01}));
    EXPECT_EQ(c.s.modemLines(), uint8_t(kModemCts));
}

}  // namespace
}  // namespace sim::rfc2217
