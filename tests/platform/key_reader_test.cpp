#include "platform/linux/key_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace plat {
namespace {

using namespace std::chrono_literals;

// A terminal to type into, a reader on it, and a pipe for its notices.
class Reader : public testing::Test {
protected:
    void SetUp() override {
        alarm(60);  // a take that never returns fails the test instead of stalling the run
        ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(::pipe2(notices_, O_NONBLOCK), 0);
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        sink_ = std::make_unique<sim::NoticeSink>(notices_[1]);
        reader_ = std::make_unique<KeyReader>(slave_, true, *sink_);
    }
    void TearDown() override {
        reader_.reset();
        sink_.reset();
        for (int fd : {master_, slave_, notices_[0], notices_[1], wake_}) ::close(fd);
        alarm(0);
    }
    void type(const std::string& bytes) {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
    }
    std::string take(size_t count) {
        std::string keys;
        while (keys.size() < count) {
            const int key = reader_->takeKey(wake_);
            if (key < 0) break;
            keys += static_cast<char>(key);
        }
        return keys;
    }
    // The notices so far, once they hold `what` (at most 10 s).
    std::string noticesOnce(const std::string& what) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (notices_text_.find(what) == std::string::npos && std::chrono::steady_clock::now() < end) {
            char buf[256];
            const ssize_t n = ::read(notices_[0], buf, sizeof buf);
            if (n > 0)
                notices_text_.append(buf, static_cast<size_t>(n));
            else
                std::this_thread::sleep_for(5ms);
        }
        return notices_text_;
    }

    int master_ = -1, slave_ = -1, notices_[2] = {-1, -1}, wake_ = -1;
    std::string notices_text_;
    std::unique_ptr<sim::NoticeSink> sink_;
    std::unique_ptr<KeyReader> reader_;
};

TEST_F(Reader, TypedKeysAfterAPasteFollowIt) {
    type("\033[200~\033TH\033[201~x\033[200~y\033[201~");
    EXPECT_EQ(take(5), "\033THxy");
}

// F1 typed while pasted text still waits: what waits is dropped, F1 comes
// next; a paste that has gone out is not touched by a later key.
TEST_F(Reader, FunctionKeyOrCtrlCBreaksAWaitingPasteOff) {
    type("\033[200~0123456789\033[201~\033OP");
    EXPECT_NE(noticesOnce("\n").find("paste broken off by a key: 10 bytes not sent"), std::string::npos);
    EXPECT_EQ(take(2), std::string("\x00\x3B", 2));
    type("\033[200~abc\033[201~");
    EXPECT_EQ(take(3), "abc");
    type("\x03q");
    EXPECT_EQ(take(2), "\x03q") << "no paste waits: Ctrl+C is only a key";
    type("\033[200~abc\033[201~\x03");
    EXPECT_NE(noticesOnce("3 bytes").find("paste broken off by a key: 3 bytes not sent"), std::string::npos);
    EXPECT_EQ(take(1), "\x03");
}

TEST_F(Reader, PasteBeyondTheBoundIsRefusedWithOneNotice) {
    const std::string text(KeyReader::kPasteBound + 1000000, 'p');
    std::thread typist([&] { type("\033[200~" + text + "\033[201~z"); });
    const std::string refused = "ZADEVAZAD: paste longer than 65536 bytes: the rest of it is not sent\n";
    EXPECT_EQ(noticesOnce(refused), refused);
    // Taken while the rest of the paste still comes: the room that frees up
    // takes none of it.
    EXPECT_EQ(take(100), std::string(100, 'p'));
    typist.join();
    const std::string keys = take(KeyReader::kPasteBound - 100 + 1);
    EXPECT_EQ(keys, std::string(KeyReader::kPasteBound - 100, 'p') + "z");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(noticesOnce(refused), refused) << "one notice for one paste";
}

TEST_F(Reader, WakeFdCallsTheTakerAway) {
    const uint64_t one = 1;
    ASSERT_EQ(::write(wake_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    EXPECT_EQ(reader_->takeKey(wake_), ConsoleIn::kWoken);
    type("k");
    const int none = ::eventfd(0, EFD_CLOEXEC);
    EXPECT_EQ(reader_->takeKey(none), 'k');
    ::close(none);
}

// Input that is not a terminal is keys as it stands, and the reader waits for
// room rather than dropping any of it.
TEST(ReaderOnAPipe, NothingIsLostBeyondTheBuffer) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string bytes;
    for (int i = 0; bytes.size() < 3 * (KeyReader::kPasteBound + KeyReader::kTypedRoom); ++i)
        bytes += static_cast<char>(i * 7);
    std::thread writer([&] {
        (void)!::write(fds[1], bytes.data(), bytes.size());
        ::close(fds[1]);
    });
    KeyReader reader(fds[0], true, sim::notices());
    std::this_thread::sleep_for(200ms);  // the reader fills its buffer and waits
    std::string keys;
    for (int key; (key = reader.takeKey(-1)) >= 0;) keys += static_cast<char>(key);
    writer.join();
    EXPECT_TRUE(keys == bytes) << keys.size() << " of " << bytes.size();
    EXPECT_EQ(reader.takeKey(-1), ConsoleIn::kEnd);
    reader.stop();
    ::close(fds[0]);
}

}  // namespace
}  // namespace plat
