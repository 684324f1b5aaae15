// What the display sends back, byte for byte and in time.
#include "sim/display/display.h"

#include "tests/display/display_test_support.h"

#include <gtest/gtest.h>

namespace sim::display {
namespace {

using namespace std::chrono_literals;
using testing::drainReplies;
using testing::feedAll;

// Each query gets a fresh Display, so T?P without a TP before it shows the starting position. The
// reply is due at the very time the query came in, and Nanos::max() means that nothing waits.
TEST(DisplayReplies, QueriesAnswerInTheirFramesAtOnce) {
    struct Row {
        std::string query;
        std::string reply;
    };
    // The literals are split after \x1b where an E follows, because E is a hex digit and would be
    // read as part of the escape.
    const Row rows[] = {
        {"\x1b?V", "\x1b?VKELVO-EMU 1.0;"},
        {"\x1bT?P", "\x1bT?P1,1;"},
        {"\x1bTP3,2;\x1bT?P", "\x1bT?P3,2;"},
        {"\x1b" "E?F", "\x1b" "E?F28672;"},
    };
    for (const auto& row : rows) {
        Display d;
        feedAll(d, row.query, 5ms);
        EXPECT_EQ(d.nextReplyTime(), 5ms);
        EXPECT_EQ(drainReplies(d, 5ms), row.reply);
        EXPECT_EQ(d.nextReplyTime(), Nanos::max());
    }
}

// Replies that nobody takes are bounded, and dropped whole.
TEST(DisplayReplies, UntakenRepliesStopAtTheBoundWhole) {
    // One reply has 17 bytes, and the loop asks for about twice as many as fit. The queue must end
    // up less than one reply short of its bound, so a reply is refused only when it does not fit
    // whole.
    const std::string reply = "\x1b?VKELVO-EMU 1.0;";
    Display d;
    for (std::size_t i = 0; i < 2 * ReplyQueue::kMaxBytes / reply.size(); ++i) feedAll(d, "\x1b?V");
    EXPECT_LE(d.pendingReplyBytes(), ReplyQueue::kMaxBytes);
    EXPECT_GT(d.pendingReplyBytes(), ReplyQueue::kMaxBytes - reply.size());
    const std::string all = drainReplies(d, 0ns);
    ASSERT_EQ(all.size() % reply.size(), 0u);
    for (std::size_t at = 0; at < all.size(); at += reply.size()) ASSERT_EQ(all.substr(at, reply.size()), reply);
    feedAll(d, "\x1b?V");
    EXPECT_EQ(drainReplies(d, 0ns), reply) << "answers again once there is room";
}

// The version in the replies above has 13 characters, which leaves two to spare.
TEST(DisplayReplies, VersionFitsTheConsolesBuffer) { EXPECT_LE(Display::kVersion.size(), 15u); }

// A blank and "55%" are four characters, so the column goes from 2 to 6.
TEST(DisplayReplies, TextPositionFollowsTheCurrentFontsRows) {
    Display d;
    feedAll(d, "\x1bTF0;\x1bTP2,8; 55%\x1bT?P");
    EXPECT_EQ(drainReplies(d, 0ns), "\x1bT?P6,8;");
}

// The "?V" inside the GT text is text to draw and not a query, and the unknown XY must stay
// unanswered too. Taking a reply at almost the largest time also rules out one that is merely
// late.
TEST(DisplayReplies, NoOtherCommandIsAnswered) {
    Display d;
    feedAll(d, "\x1bGC\x1bGH\x1bTH\x1bTC\x1b!C1;\x1bGP1,2;\x1bGT?V\x04Hello\x1bXY;\x1b!D");
    EXPECT_EQ(d.nextReplyTime(), Nanos::max());
    EXPECT_FALSE(d.takeReply(Nanos::max() - 1ns));
}

// The erase starts when its last byte arrives, so 100 ms + 700 ms makes the reply due at 800 ms
// and not a millisecond sooner. It comes once, and E?F then reports 32768 instead of the initial
// 28672.
TEST(DisplayReplies, EraseAcknowledgesAfterItsDuration) {
    Display d(DisplayOptions{700ms, false});
    feedAll(d, "\x1b" "EE", 100ms);
    EXPECT_EQ(d.nextReplyTime(), 800ms);
    EXPECT_FALSE(d.takeReply(799ms));
    EXPECT_EQ(d.takeReply(800ms), kAck);
    EXPECT_FALSE(d.takeReply(10s));
    feedAll(d, "\x1b" "E?F", 1s);
    EXPECT_EQ(drainReplies(d, 1s), "\x1b" "E?F32768;");
}

// A failing erase takes just as long as a good one, and only the answer differs. The unchanged
// 28672 shows that nothing was erased. The switch can be turned at run time and applies to the
// next erase.
TEST(DisplayReplies, FailedEraseSaysNakAndKeepsTheEeprom) {
    Display d(DisplayOptions{1s, true});
    feedAll(d, "\x1b" "EE", 0ns);
    EXPECT_FALSE(d.takeReply(999ms));
    EXPECT_EQ(d.takeReply(1s), kNak);
    feedAll(d, "\x1b" "E?F", 2s);
    EXPECT_EQ(drainReplies(d, 2s), "\x1b" "E?F28672;");

    d.setFailErase(false);
    feedAll(d, "\x1b" "EE", 3s);
    EXPECT_EQ(d.takeReply(4s), kAck);
}

// The version is ready at 1 ms but may not overtake the erase's reply, which is 0x06 and comes
// first once it is due.
TEST(DisplayReplies, RepliesKeepTheirOrder) {
    Display d;
    feedAll(d, "\x1b" "EE", 0ns);
    feedAll(d, "\x1b?V", 1ms);
    EXPECT_FALSE(d.takeReply(500ms)) << "the version waits behind the erase";
    EXPECT_EQ(drainReplies(d, 1s), "\x06\x1b?VKELVO-EMU 1.0;");
}

// Text outside a frame is logged with the word text, GT text under its command, and the ESC and
// terminators are left out.
TEST(DisplayReplies, LogShowsEachDecodedItem) {
    Display d;
    std::vector<std::string> lines;
    d.setCommandLog([&](const std::string& line) { lines.push_back(line); });
    feedAll(d, "\x1bGP8,45;A\x1bGTZoka\x04");
    EXPECT_EQ(lines, (std::vector<std::string>{"GP 8,45", "text \"A\"", "GT \"Zoka\""}));
}

}  // namespace
}  // namespace sim::display
