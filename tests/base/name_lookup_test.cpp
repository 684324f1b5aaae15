// The one name lookup: its answer, and the ways of giving up on it.
#include "base/name_lookup.h"

#include <netdb.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace sim {
namespace {

using namespace std::chrono_literals;

TEST(NameLookup, AnswersWithTheAddressesFoundOrWhyNone) {
    NameLookup lookup;
    std::string why;
    ASSERT_TRUE(lookup.start("127.0.0.1", "4242", 0, &why)) << why;
    EXPECT_TRUE(lookup.started());
    ASSERT_EQ(lookup.wait({}, WaitClock::now() + 10s), Waited::kReady);
    EXPECT_EQ(lookup.result(), 0);
    EXPECT_EQ(lookup.failure(), "");
    EXPECT_EQ(numericAddresses(lookup.addresses()), std::vector<std::string>{"127.0.0.1"});
    addrinfo* taken = lookup.takeAddresses();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(lookup.addresses(), nullptr) << "taken means the caller's";
    freeaddrinfo(taken);
    lookup.forget();
    EXPECT_FALSE(lookup.started());
    EXPECT_EQ(lookup.doneFd(), -1);

    // A name where only a number may stand: refused at once, with the resolver's words.
    ASSERT_TRUE(lookup.start("not a number", "4242", AI_NUMERICHOST, &why)) << why;
    ASSERT_EQ(lookup.wait({}, WaitClock::now() + 10s), Waited::kReady);
    EXPECT_NE(lookup.result(), 0);
    EXPECT_EQ(lookup.failure(), gai_strerror(lookup.result()));
    EXPECT_EQ(lookup.addresses(), nullptr);
}

TEST(NameLookup, IsCalledOffFromAnotherThreadAndStaysOff) {
    NameLookup lookup;
    // Nothing started: the wait has nothing to end it but the call-off.
    std::thread caller([&] {
        std::this_thread::sleep_for(50ms);
        lookup.callOff();
    });
    EXPECT_EQ(lookup.wait({}, kNoDeadline), Waited::kStopped);
    caller.join();
    std::string why;
    EXPECT_TRUE(lookup.start("127.0.0.1", "4242", 0, &why));
    EXPECT_FALSE(lookup.started()) << "nothing is looked up once called off";
    EXPECT_EQ(lookup.wait({}, kNoDeadline), Waited::kStopped);
}

TEST(NameLookup, GivesAnAnswerUnderWayItsGraceBeforeItIsCalledOff) {
    NameLookup lookup;
    std::string why;
    ASSERT_TRUE(lookup.start("::1", "0", AI_PASSIVE, &why)) << why;
    lookup.callOff(5s);  // a numeric address is answered well within the grace
    ASSERT_EQ(lookup.wait({}, kNoDeadline), Waited::kReady);
    EXPECT_EQ(lookup.result(), 0);
    EXPECT_EQ(numericAddresses(lookup.addresses()), std::vector<std::string>{"::1"});
}

TEST(NameLookup, AStopOrADeadlineEndsTheWait) {
    NameLookup lookup;
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    ASSERT_EQ(::write(stop[1], "s", 1), 1);
    EXPECT_EQ(lookup.wait({stop[0]}, kNoDeadline), Waited::kStopped);
    EXPECT_EQ(lookup.wait({}, WaitClock::now() + 10ms), Waited::kTimedOut);
    ::close(stop[0]);
    ::close(stop[1]);
}

}  // namespace
}  // namespace sim
