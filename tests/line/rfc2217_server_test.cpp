#include "sim/line/frame_misread.h"
#include "sim/line/panel_line.h"
#include "sim/line/rfc2217_client.h"
#include "sim/line/rfc2217_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim::rfc2217 {
namespace {

using Bytes = std::vector<uint8_t>;

LineSettings frame(uint8_t bits, char parity, uint8_t stop) {
    LineSettings s;
    s.divisor = 6;
    s.dataBits = bits;
    s.parity = parity;
    s.stopBits = stop;
    return s;
}

// The client and the server sessions against each other: what one sends
// the other hears, until neither has more to say.
struct Pair {
    ClientSession client;
    ServerSession server{frame(8, 'N', 1)};
    Bytes toClientData, toServerData;
    void exchange(Bytes fromClient, Bytes fromServer) {
        for (int round = 0; round < 10 && !(fromClient.empty() && fromServer.empty()); ++round) {
            Bytes replyToServer, replyToClient;
            server.received(fromClient.data(), fromClient.size(), toServerData, replyToClient);
            client.received(fromServer.data(), fromServer.size(), toClientData, replyToServer);
            fromClient = std::move(replyToServer);
            fromServer = std::move(replyToClient);
        }
        EXPECT_TRUE(fromClient.empty() && fromServer.empty()) << "the two sides never stop negotiating";
    }
};

TEST(Rfc2217Server, AgreesWithTheClientAndTakesItsSettings) {
    Pair p;
    Bytes c, s;
    p.client.start(c);
    p.server.start(s);
    LineSettings wanted = frame(7, 'E', 2);
    wanted.divisor = 12;  // 9600
    wanted.dtr = true;
    p.client.settings(wanted, c);
    p.exchange(c, s);
    EXPECT_EQ(p.client.agreement(), ClientSession::Agreement::kAgreed);
    EXPECT_TRUE(p.server.comPortAgreed());
    EXPECT_TRUE(p.client.binaryBothWays());
    EXPECT_TRUE(p.server.takeChange());
    EXPECT_EQ(p.server.settings().divisor, 12u);
    EXPECT_EQ(p.server.settings().dataBits, 7);
    EXPECT_EQ(p.server.settings().parity, 'E');
    EXPECT_EQ(p.server.settings().stopBits, 2);
    EXPECT_TRUE(p.server.settings().dtr);
    EXPECT_EQ(p.client.modemLines(), ServerSession::kModemState);
    for (const auto& note : p.client.takeNotes())
        EXPECT_NE(note.kind, ClientSession::Note::kDiffers) << note.text;  // every answer as asked

    Bytes data;
    p.client.data(0xFF, data);
    p.exchange(data, {});
    EXPECT_EQ(p.toServerData, (Bytes{0xFF}));
}

// What the server makes of values out of range: the line as it was, or the
// nearest it can run, said in the answer.
TEST(Rfc2217Server, AnswersWhatTheLineRunsAt) {
    struct Row {
        uint8_t command;
        Bytes value;
        Bytes answer;
    };
    const Row rows[] = {
        {kSetBaudRate, baudValue(0), baudValue(19200)},          // a request
        {kSetBaudRate, baudValue(1000000), baudValue(115200)},   // beyond the UART
        {kSetBaudRate, baudValue(7000), baudValue(7200)},        // the nearest divisor
        {kSetDataSize, {9}, {8}},
        {kSetDataSize, {0}, {8}},
        {kSetParity, {9}, {kParityNone}},
        {kSetStopSize, {kStopOneAndHalf}, {kStopTwo}},
        {kSetControl, {3}, {kNoFlowControl}},                    // hardware flow: there is none
        {kSetControl, {7}, {kDtrOff}},                           // DTR asked for
        {kSetControl, {kRtsOn}, {kRtsOn}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(commandName(row.command));
        LineSettings start = frame(8, 'N', 1);
        start.divisor = 6;
        ServerSession server(start);
        Bytes in, data, out, expected;
        encodeComPort(row.command, row.value, in);
        server.received(in.data(), in.size(), data, out);
        encodeComPort(uint8_t(row.command + kServerOffset), row.answer, expected);
        EXPECT_EQ(out, expected);
    }
}

// An 8N1 receiver reading another frame, bit by bit as a UART does.
TEST(FrameMisread, ReadsAnotherFrameAsTheWireGivesIt) {
    const LineSettings display = frame(8, 'N', 1);
    struct Row {
        const char* what;
        LineSettings sent;
        Bytes bytes;
        Bytes read;
    };
    const Row rows[] = {
        {"the same frame", frame(8, 'N', 1), {0x1B, 0x3F}, {0x1B, 0x3F}},
        // 7E1 is ten bits like 8N1: the parity bit is read as bit 7.
        {"7E1, even number of ones", frame(7, 'E', 1), {0x03}, {0x03}},
        {"7E1, odd number of ones", frame(7, 'E', 1), {0x01}, {0x81}},
        // 7N1 is nine bits: the stop bit becomes bit 7, and the next start bit follows early.
        {"7N1", frame(7, 'N', 1), {0x00}, {0x80}},
        {"8E1: the parity bit where the stop bit belongs, then idle", frame(8, 'E', 1), {0x01}, {0x01}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(misread(row.bytes.data(), row.bytes.size(), row.sent, display), row.read);
    }
    // Garbage from a longer text: not what was sent.
    const std::string text = "\x1b?V";
    const auto read = misread(reinterpret_cast<const uint8_t*>(text.data()), text.size(), frame(7, 'O', 1), display);
    EXPECT_NE(std::string(read.begin(), read.end()), text);
}

LineSettings at(uint32_t baud, LineSettings s = frame(8, 'N', 1)) {
    s.divisor = 115200 / baud;
    return s;
}

// A 19200-baud receiver reading a sender at another rate: each of its bits
// sampled at its own middle, a start bit checked at its middle.
TEST(FrameMisread, ReadsAnotherRateAsTheWireGivesIt) {
    const LineSettings panel = at(19200);
    struct Row {
        const char* what;
        LineSettings sent;
        Bytes bytes;
        Bytes read;
    };
    const Row rows[] = {
        {"the same rate", at(19200), {0x00, 0x55}, {0x00, 0x55}},
        // Each bit twice as long: the first frame ends in the middle of the
        // byte, whose last four zeros start a second one that the stop bit ends.
        {"9600: one byte read as two", at(9600), {0x00}, {0x00, 0x80}},
        {"9600: all ones but the start bit", at(9600), {0xFF}, {0xFE}},
        // Each bit half as long: the stop bit and the idle line fill the
        // upper bits, and a start bit shorter than half a bit is none.
        {"38400: zeros", at(38400), {0x00}, {0xF8}},
        {"38400: alternating bits start nothing", at(38400), {0x55}, {}},
        {"9600 and 7O1: rate and frame at once", at(9600, frame(7, 'O', 1)), {0x00}, {0x00, 0xE0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(misread(row.bytes.data(), row.bytes.size(), row.sent, panel), row.read);
    }
    EXPECT_TRUE(readsAsSent(at(19200), panel));
    EXPECT_FALSE(readsAsSent(at(9600), panel));
    EXPECT_FALSE(readsAsSent(at(19200, frame(7, 'E', 1)), panel));
}

// A byte is read at the end of the receiver's own frame.
TEST(FrameMisread, SaysWhenEachByteIsRead) {
    const Bytes two = {0x41, 0x42};
    const auto same = misreadInTime(two.data(), two.size(), at(19200), at(19200));
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(same[0].at, Nanos(520833));  // ten bits at 19200
    EXPECT_EQ(same[1].at, Nanos(1041666));
    const Bytes zero = {0x00};
    const auto slow = misreadInTime(zero.data(), zero.size(), at(9600), at(19200));
    ASSERT_EQ(slow.size(), 2u);
    EXPECT_EQ(slow[1].at, Nanos(1041666)) << "the second frame started half way through the slow one";
}

// The panel's replies as the client's UART reads them, and when: back to
// back at the panel's rate, whatever the client's.
TEST(PanelLineOnTheWire, RepliesLeaveAtThePanelsRate) {
    const Nanos frame19200(520833);
    PanelLine line(at(19200));
    EXPECT_FALSE(line.mismatched());
    const Bytes reply = {0x1B, '?', 'V', ';'};
    const Nanos start(1000000);
    line.reply(reply.data(), reply.size(), start);
    line.reply(reply.data(), 1, start);  // waits for the first to leave
    std::vector<uint8_t> got;
    line.takeRead(start + frame19200 - Nanos(1), got);
    EXPECT_TRUE(got.empty()) << "a byte is there only once its frame has passed";
    line.takeRead(start + frame19200 * 4 + Nanos(2), got);
    EXPECT_EQ(got, reply);
    EXPECT_NEAR(double(line.nextRead().count()), double((start + frame19200 * 5).count()), 5.0);
    line.takeRead(Nanos::max(), got);
    EXPECT_EQ(got.size(), 5u);

    // A client at 9600: garbage, over about as long as the panel took to send it.
    line.clientSet(at(9600));
    EXPECT_TRUE(line.mismatched());
    got.clear();
    const Nanos later(10000000);
    line.reply(reply.data(), reply.size(), later);
    Nanos last{0};
    while (line.waiting()) {
        last = line.nextRead();
        line.takeRead(last, got);
    }
    EXPECT_NE(got, reply);
    EXPECT_LE(last, later + frame19200 * 4 + frame19200 * 2) << "no later than a frame at 9600 after the panel's last";
    EXPECT_EQ(line.toPanel(reply.data(), reply.size()), misread(reply.data(), reply.size(), at(9600), at(19200)));
    line.clear();
    EXPECT_EQ(line.waiting(), 0u);
}

}  // namespace
}  // namespace sim::rfc2217
