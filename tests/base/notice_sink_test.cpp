// The notice sink: it never waits on what standard error leads to, keeps
// each message whole and in order, says a repeat once, and says in one line
// at the end what it could not write.
#include "base/notice_sink.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

// Far more than fits in the queue and in any pipe or terminal buffer.
constexpr int kMessages = 4000;
// With its newline each message is 100 bytes, so kMessages of them come to 400,000 bytes against
// the 65,536 a Linux pipe holds by default.
const std::string kMessage(99, 'm');

// A final newline adds no empty line, and empty text gives no lines at all.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Reads `fd` on a thread of its own until stop().
class Reader {
public:
    explicit Reader(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~Reader() { stop(); }
    // The text is handed out after the join, so the two threads never touch it at once; a second
    // call, as from the destructor, finds nothing to join.
    std::string stop() {
        if (thread_.joinable()) {
            done_ = true;
            thread_.join();
        }
        return text_;
    }

private:
    void run() {
        for (;;) {
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                text_.append(buffer, std::size_t(n));
            } else if (n == 0 || done_) {
                return;
            } else {
                // The pipe's read end does not block, so an empty pipe fails the read at once and
                // is tried again after a pause.
                std::this_thread::sleep_for(1ms);
            }
        }
    }

    const int fd_;
    std::atomic<bool> done_{false};
    std::string text_;
    // Declared last, so that the other members exist before run() starts using them.
    std::thread thread_;
};

// Only the read end is non-blocking, so a test can look into an empty pipe without hanging while
// the sink faces a blocking descriptor. The destructor closes what is still open; a test that
// closes an end itself sets it to -1, or the number would be closed twice, perhaps after another
// open had reused it.
struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
        (void)::fcntl(read, F_SETFL, O_NONBLOCK);
    }
    ~Pipe() {
        for (int fd : {read, write})
            if (fd >= 0) ::close(fd);
    }
};

// Where standard error may lead when nobody takes what is written there.
struct Stuck {
    const char* name;
    // A write to the full pipe or the stopped terminal would block, while one to the pipe without
    // a reader raises SIGPIPE or fails with EPIPE.
    enum Kind { kFullPipe, kPipeWithoutReader, kStoppedTerminal } kind;
};

class StuckDescriptor : public ::testing::TestWithParam<Stuck> {};

void PrintTo(const Stuck& stuck, std::ostream* os) { *os << stuck.name; }

TEST_P(StuckDescriptor, HoldsUpNoSayerAndNoEnd) {
    Pipe pipe;
    int master = -1, slave = -1;
    int fd = pipe.write;
    switch (GetParam().kind) {
        case Stuck::kFullPipe: {
            // Full, as a logger that stalls leaves it; its writer blocks.
            (void)::fcntl(pipe.write, F_SETFL, O_NONBLOCK);
            const std::string block(4096, 'x');
            // Filling needs O_NONBLOCK, or the last write here would itself hang; the flag is
            // cleared afterwards so that the sink meets a blocking pipe.
            while (::write(pipe.write, block.data(), block.size()) > 0) {
            }
            (void)::fcntl(pipe.write, F_SETFL, 0);
            break;
        }
        case Stuck::kPipeWithoutReader:
            ::close(pipe.read);
            pipe.read = -1;
            break;
        case Stuck::kStoppedTerminal: {
            ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
            ASSERT_EQ(::tcflow(slave, TCOOFF), 0);  // as Ctrl+S does
            fd = slave;
            break;
        }
    }
    {
        // The inner block ends the sink while its descriptor is still open and stuck, so the
        // destructor is tested under the same conditions.
        NoticeSink sink(fd);
        const auto start = Clock::now();
        for (int i = 0; i < kMessages; ++i) sink.say(kMessage + "\n");
        EXPECT_LT(Clock::now() - start, 2s) << "a sayer waited";
        const auto ending = Clock::now();
        sink.finish("test", Clock::now() + 100ms);
        EXPECT_LT(Clock::now() - ending, 1s) << "the end waited past its bound";
        // None of the three takes 400,000 bytes, so some messages must be dropped, and the sink
        // has to count them.
        EXPECT_GT(sink.dropped(), 0u);
        EXPECT_LE(sink.dropped(), std::size_t(kMessages));
        const auto late = Clock::now();
        sink.say("after the end\n");
        EXPECT_LT(Clock::now() - late, 1s);
    }  // and its destruction waits for nothing either
    for (int end : {master, slave})
        if (end >= 0) ::close(end);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, StuckDescriptor,
                         ::testing::Values(Stuck{"FullPipe", Stuck::kFullPipe},
                                           Stuck{"PipeWithoutReader", Stuck::kPipeWithoutReader},
                                           Stuck{"StoppedTerminal", Stuck::kStoppedTerminal}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NoticeSink, SaysInOneLineAtTheEndWhatItDropped) {
    Pipe pipe;
    NoticeSink sink(pipe.write);
    for (int i = 0; i < kMessages; ++i) sink.say(std::to_string(i) + " " + kMessage + "\n");
    ASSERT_GT(sink.dropped(), 0u) << "nobody read, yet everything fitted";
    Reader reader(pipe.read);  // now someone reads: what waits goes out
    sink.finish("prog", Clock::now() + 10s);
    ::close(pipe.write);
    pipe.write = -1;
    const std::vector<std::string> lines = linesOf(reader.stop());
    ASSERT_FALSE(lines.empty());
    const std::string last = "prog: " + std::to_string(sink.dropped()) + " messages could not be written to standard error";
    EXPECT_EQ(lines.back(), last);
    // Every other line is a message, whole, in the order given.
    int previous = -1;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::size_t space = lines[i].find(' ');
        ASSERT_NE(space, std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].substr(space + 1), kMessage);
        const int number = std::stoi(lines[i].substr(0, space));
        // Gaps are expected where messages were dropped, but a repeat or a step back is not.
        EXPECT_GT(number, previous);
        previous = number;
    }
    // The summary line is not a message, hence the - 1: with 1000 messages read, the count of
    // dropped ones must be 3000.
    EXPECT_EQ(lines.size() - 1 + sink.dropped(), std::size_t(kMessages)) << "lost, and not counted";
}

TEST(NoticeSink, SaysARepeatOnceAndItsCountAtTheEnd) {
    Pipe pipe;
    Reader reader(pipe.read);
    NoticeSink sink(pipe.write);
    // The key decides what counts as a repeat, not the text: the four later texts differ, yet they
    // are held back and counted. finish() then says the first text again with that count, while
    // "away", said once, gets no closing line.
    EXPECT_TRUE(sink.once("refused", "refused a second client: 1\n"));
    for (int i = 2; i <= 5; ++i) EXPECT_FALSE(sink.once("refused", "refused a second client: " + std::to_string(i) + "\n"));
    EXPECT_TRUE(sink.once("away", "the device has gone away\n"));
    sink.say("between\n");
    sink.finish("prog", Clock::now() + 10s);
    ::close(pipe.write);
    pipe.write = -1;
    EXPECT_EQ(reader.stop(),
              "refused a second client: 1\n"
              "the device has gone away\n"
              "between\n"
              "refused a second client: 1 (and 4 more times)\n");
    EXPECT_EQ(sink.dropped(), 0u);
}

TEST(NoticeSink, KeepsEachMessageWholeWhateverThreadSaysIt) {
    constexpr int kThreads = 8;
    constexpr int kEach = 300;
    Pipe pipe;
    Reader reader(pipe.read);
    NoticeSink sink(pipe.write);
    std::vector<std::thread> sayers;
    for (int t = 0; t < kThreads; ++t) {
        sayers.emplace_back([&sink, t] {
            for (int i = 0; i < kEach; ++i) sink.say("thread " + std::to_string(t) + " says " + std::to_string(i) + "\n");
        });
    }
    for (auto& s : sayers) s.join();
    ASSERT_TRUE(sink.drain(Clock::now() + 10s));
    sink.finish("prog", Clock::now() + 1s);
    ::close(pipe.write);
    pipe.write = -1;
    const std::vector<std::string> lines = linesOf(reader.stop());
    std::set<std::string> seen(lines.begin(), lines.end());
    EXPECT_EQ(lines.size() + sink.dropped(), std::size_t(kThreads * kEach));
    EXPECT_EQ(seen.size(), lines.size()) << "a line came twice";
    // next[t] is the lowest number thread t may say now: after 5 it is 6, so a second 5 fails and
    // 7 passes. Order between threads is left open.
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d says %d", &t, &i), 2) << "broken: " << line;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_GE(i, next[t]) << "out of order";
        next[t] = i + 1;
    }
}

// gtest's CaptureStderr() puts a file in standard error's place: what is
// said after that goes there.
TEST(NoticeSink, FollowsADescriptorPutInItsPlace) {
    Pipe first, second;
    // The duplicate gives the sink a number of its own, so dup2 below can redirect it without
    // disturbing first.write.
    const int fd = ::dup(first.write);
    NoticeSink sink(fd);
    sink.say("to the first\n");
    // Drained before the switch, or the queued text could be written to the second pipe.
    ASSERT_TRUE(sink.drain(Clock::now() + 10s));
    ASSERT_EQ(::dup2(second.write, fd), fd);
    sink.say("to the second\n");
    ASSERT_TRUE(sink.drain(Clock::now() + 10s));
    char buffer[64] = {};
    // A failed read returns -1; the max turns that into an empty string instead of a huge length.
    EXPECT_EQ(std::string(buffer, std::size_t(std::max<ssize_t>(0, ::read(first.read, buffer, sizeof buffer)))),
              "to the first\n");
    EXPECT_EQ(std::string(buffer, std::size_t(std::max<ssize_t>(0, ::read(second.read, buffer, sizeof buffer)))),
              "to the second\n");
    sink.finish("prog", Clock::now() + 1s);
    ::close(fd);
}

TEST(NoticeSink, TheProcessSinkSaysPrintfTexts) {
    Pipe pipe;
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_EQ(::dup2(pipe.write, STDERR_FILENO), STDERR_FILENO);
    notice("%s: %d\n", "COM1", 42);
    EXPECT_TRUE(noticeOnce("k", "once %s\n", "only"));
    EXPECT_FALSE(noticeOnce("k", "once %s\n", "again"));
    // Kept in a variable and asserted after standard error is restored, since a failing ASSERT
    // here would return with it still on the pipe.
    const bool drained = notices().drain(Clock::now() + 10s);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ASSERT_TRUE(drained);
    char buffer[64] = {};
    const ssize_t n = ::read(pipe.read, buffer, sizeof buffer);
    // No count of the repeat appears, because that comes with finish(), which is not called here.
    EXPECT_EQ(std::string(buffer, std::size_t(std::max<ssize_t>(0, n))), "COM1: 42\nonce only\n");
}

}  // namespace
}  // namespace sim
