// A far end opened on a thread of its own: the line clock never waits for
// it, and nothing the UART sends meanwhile is lost or reordered.
#include "sim/line/opening_end.h"
#include "tests/base/captured_stderr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/line/pty_fixture.h"

namespace sim::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using std::chrono::milliseconds;

constexpr const char* kVariable = "ZADEVAZAD_COM1";

// Holds the opening until the test lets it go.
class Gate {
public:
    // The predicate makes a release that came before the wait count, so the opening's thread may
    // get here late and still go on.
    void wait() {
        std::unique_lock lock(mu_);
        open_.wait(lock, [&] { return released_; });
    }
    // One way: released_ is never set back, so once this has run every later wait returns at once.
    void release() {
        {
            std::lock_guard lock(mu_);
            released_ = true;
        }
        open_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable open_;
    bool released_ = false;
};

// What reached the far end, in order.
struct Record {
    // Guards calls and listener, which the test reads while the opening's thread may be writing
    // them.
    std::mutex mu;
    std::vector<std::string> calls;
    LinkListener* listener = nullptr;
    std::atomic<bool> destroyed{false};

    void add(std::string call) {
        std::lock_guard lock(mu);
        calls.push_back(std::move(call));
    }
    // Returns a copy made under the lock, so a test can compare it while more calls arrive.
    std::vector<std::string> seen() {
        std::lock_guard lock(mu);
        return calls;
    }
};

// Keeps only a reference to the Record, which must therefore outlive the end, even one made after
// its OpeningEnd is gone.
class RecordingEnd : public LineEnd {
public:
    explicit RecordingEnd(Record& record) : record_(record) {}
    ~RecordingEnd() override { record_.destroyed = true; }
    void attach(std::function<void()>) override { record_.add("attach"); }
    void fromUart(uint8_t byte, Nanos now) override {
        // The byte and its time in whole milliseconds: 'a' sent at 1'000'000 ns is recorded as
        // "a@1".
        record_.add(std::string(1, char(byte)) + "@" + std::to_string(now.count() / 1'000'000));
    }
    // A fixed answer, so a test can tell a call that reached this end from the nullopt given while
    // there is none.
    std::optional<uint8_t> toUart(Nanos) override { return uint8_t('R'); }
    void settingsChanged(const LineSettings& s) override { record_.add("divisor " + std::to_string(s.divisor)); }
    uint8_t modemLines() const override { return kModemCts; }
    void setLinkListener(LinkListener* listener) override {
        std::lock_guard lock(record_.mu);
        record_.listener = listener;
    }

private:
    Record& record_;
};

LineSettings divisor(uint32_t d) {
    LineSettings s;
    s.divisor = d;
    return s;
}

struct NoListener : LinkListener {
    void linkEvent(LinkEvent, const std::string&) override {}
};

TEST(OpeningEnd, HoldsWhatTheLineSendsUntilTheEndIsThereAndPassesItOnInOrder) {
    Gate gate;
    Record record;
    const auto made = std::chrono::steady_clock::now();
    OpeningEnd end(kVariable, [&] {
        gate.wait();
        return std::make_unique<RecordingEnd>(record);
    });
    // The factory is still blocked on the gate here, so a constructor that ran it on this thread
    // would never return.
    EXPECT_LT(std::chrono::steady_clock::now() - made, milliseconds(500)) << "the constructor waited";
    std::atomic<int> wakes{0};
    end.attach([&] { ++wakes; });
    NoListener listener;
    end.setLinkListener(&listener);

    // A cable to nothing meanwhile, but what the UART sends is kept.
    end.settingsChanged(divisor(12));
    end.fromUart('a', milliseconds(1));
    end.settingsChanged(divisor(7));  // passing: no byte went under it
    end.settingsChanged(divisor(6));
    end.fromUart('b', milliseconds(2));
    // Same time as 'b', so their order can only come from the order of the calls, not from sorting
    // by time.
    end.fromUart('c', milliseconds(2));
    EXPECT_EQ(end.toUart(milliseconds(3)), std::nullopt);
    EXPECT_EQ(end.modemLines(), 0);
    EXPECT_EQ(end.nextEvent(milliseconds(3)), Nanos::max());
    EXPECT_FALSE(end.opened());
    EXPECT_TRUE(record.seen().empty());

    gate.release();
    ASSERT_TRUE(eventually([&] { return end.opened(); }));
    EXPECT_TRUE(eventually([&] { return wakes.load() > 0; })) << "the clock is woken to pass it on";
    {
        std::lock_guard lock(record.mu);
        EXPECT_EQ(record.listener, &listener) << "the listener reaches the end as soon as it exists";
    }
    // The clock's next look passes everything on, at the times it was sent.
    EXPECT_EQ(end.toUart(milliseconds(4)), uint8_t('R'));
    // Divisor 7 is missing because 6 replaced it before a byte was sent; 12 stays because 'a' went
    // under it.
    EXPECT_THAT(record.seen(), ElementsAre("attach", "divisor 12", "a@1", "divisor 6", "b@2", "c@2"));
    // With the held calls passed on, a byte reaches the end directly, without another toUart to
    // push it.
    end.fromUart('d', milliseconds(5));
    EXPECT_EQ(record.seen().back(), "d@5");
    EXPECT_EQ(end.modemLines(), kModemCts);
    EXPECT_TRUE(end.close());
}

TEST(OpeningEnd, HoldsNoMoreThanItsBoundAndSaysWhatItDropped) {
    Gate gate;
    Record record;
    OpeningEnd end(kVariable, [&] {
        gate.wait();
        return std::make_unique<RecordingEnd>(record);
    });
    // Ten more than fit, all while the gate is shut, so exactly ten are dropped.
    for (std::size_t i = 0; i < OpeningEnd::kHeldBound + 10; ++i) end.fromUart('x', Nanos(0));
    gate.release();
    ASSERT_TRUE(eventually([&] { return end.opened(); }));
    end.toUart(Nanos(0));
    // Nothing was attached and no settings changed, so each recorded call is one byte and the
    // count equals the bound.
    EXPECT_EQ(record.seen().size(), OpeningEnd::kHeldBound);
    ::testing::internal::CaptureStderr();
    // False because bytes were lost, although the end itself opened.
    EXPECT_FALSE(end.close());
    const std::string err = sim::test::capturedStderr();
    EXPECT_THAT(err, HasSubstr(kVariable));
    EXPECT_THAT(err, HasSubstr("10 bytes"));
}

// A file system or device that does not answer: the program ends all the
// same, and the far end made at last is destroyed by the opening's thread.
TEST(OpeningEnd, AnOpeningThatHangsHoldsNeitherCloseNorTheDestruction) {
    Gate gate;
    Record record;
    // On the heap so that the destruction can be set off and timed while the gate is still shut.
    auto end = std::make_unique<OpeningEnd>(kVariable, [&] {
        gate.wait();
        return std::make_unique<RecordingEnd>(record);
    });
    end->fromUart('a', Nanos(0));
    ::testing::internal::CaptureStderr();
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_FALSE(end->close()) << "what the line sent is lost";
    EXPECT_LT(std::chrono::steady_clock::now() - closing, LineEnd::kCloseBound + kHostSlack);
    end.reset();
    // Measured from the same start as close, so the two together must fit in one bound.
    EXPECT_LT(std::chrono::steady_clock::now() - closing, LineEnd::kCloseBound + kHostSlack) << "the destructor waited";
    EXPECT_THAT(sim::test::capturedStderr(), HasSubstr("still opening"));
    gate.release();
    // The opening's thread still uses gate and record, which live on this test's stack, so the
    // test has to wait for the late end to be destroyed before it returns.
    EXPECT_TRUE(eventually([&] { return record.destroyed.load(); }));
    // Not even attach: the held 'a' was given up at close and is not passed to an end that comes
    // too late.
    EXPECT_TRUE(record.seen().empty());
}

TEST(OpeningEnd, AnEndThatCannotBeMadeLeavesTheLineLeadingNowhere) {
    ::testing::internal::CaptureStderr();
    // The return type is spelled out because a lambda that only throws would be deduced to return
    // void.
    OpeningEnd end(kVariable, []() -> std::unique_ptr<LineEnd> { throw std::runtime_error("no such thing"); });
    // opened() also turns true when the attempt fails: it tells that the opening is over, not that
    // there is an end.
    ASSERT_TRUE(eventually([&] { return end.opened(); }));
    end.fromUart('a', Nanos(0));
    EXPECT_EQ(end.toUart(Nanos(0)), std::nullopt);
    EXPECT_EQ(end.modemLines(), 0);
    EXPECT_TRUE(end.close()) << "nothing was there to keep";
    const std::string err = sim::test::capturedStderr();
    EXPECT_THAT(err, HasSubstr(kVariable));
    EXPECT_THAT(err, HasSubstr("no such thing"));
}

}  // namespace
}  // namespace sim::test
