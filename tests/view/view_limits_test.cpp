// kelvo-display's live view against the requests no browser sends: each is
// answered (or cut off) without the process growing, and no client, however
// slow or stalled, keeps the program from ending on SIGTERM.
#include "tests/tools/kelvo_process.h"
#include "tests/view/view_test_support.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <list>

namespace {

using namespace std::chrono_literals;
using kelvo_test::KelvoProcess;
using view_test::RawConnection;

constexpr auto kLimit = 5s;  // hang guard only

class KelvoDisplayViewLimits : public ::testing::Test {
protected:
    void SetUp() override {
        tool_ = std::make_unique<KelvoProcess>(
            std::vector<std::string>{"--listen", "127.0.0.1:0", "--http", "127.0.0.1:0"}, KelvoProcess::Output::Pipes);
        const std::string marker = "live at http://127.0.0.1:";
        ASSERT_TRUE(tool_->waitFor(marker, kLimit)) << tool_->output();
        port_ = std::atoi(tool_->output().c_str() + tool_->output().rfind(marker) + marker.size());
        ASSERT_GT(port_, 0) << tool_->output();
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

    std::unique_ptr<KelvoProcess> tool_;
    int port_ = 0;
};

struct Hostile {
    const char* name;
    std::string head;
    std::string bodyBlock;  // sent this many times after the head, while the view takes it
    std::size_t bodyBlocks;
    int status;
};

std::string headerLines(std::size_t count) {
    std::string lines;
    for (std::size_t i = 0; i < count; ++i) lines += "X-" + std::to_string(i) + ": 1\r\n";
    return lines;
}

std::string ranges(int count) {
    std::string list = "bytes=0-0";
    for (int i = 1; i < count; ++i) list += ",0-0";
    return list;
}

// Without their bounds each of these costs the view its whole size or more
// (tens of megabytes here); with them the process stays near its usual size.
TEST_F(KelvoDisplayViewLimits, RefusesWhatItDoesNotServeAndStaysSmall) {
    constexpr long kPeakLimitKiB = 40 * 1024;
    const std::string block(1 << 20, 'x');
    const std::string ourHost = "Host: " + host() + "\r\n";
    const std::string port = std::to_string(port_);
    const Hostile cases[] = {
        {"the page", "GET / HTTP/1.1\r\n" + ourHost + "\r\n", "", 0, 200},
        {"the page as localhost", "GET / HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n", "", 0, 200},
        {"a HEAD", "HEAD /screen.png HTTP/1.1\r\n" + ourHost + "\r\n", "", 0, 200},
        {"a body announced and sent", "POST / HTTP/1.1\r\n" + ourHost + "Content-Length: 1000000000\r\n\r\n",
         block, 64, 413},
        {"a body on a GET", "GET / HTTP/1.1\r\n" + ourHost + "Content-Length: 67108864\r\n\r\n", block, 64, 413},
        {"a chunked body", "POST / HTTP/1.1\r\n" + ourHost + "Transfer-Encoding: chunked\r\n\r\n100000\r\n",
         block, 64, 413},
        {"a body awaiting 100-continue",
         "PUT / HTTP/1.1\r\n" + ourHost + "Content-Length: 5\r\nExpect: 100-continue\r\n\r\n", "", 0, 413},
        {"a method that writes", "DELETE / HTTP/1.1\r\n" + ourHost + "\r\n", "", 0, 405},
        {"many header lines", "GET / HTTP/1.1\r\n" + ourHost + headerLines(200), headerLines(50'000), 64, 431},
        {"one huge header", "GET / HTTP/1.1\r\n" + ourHost + "X-Huge: ", block, 64, 431},
        {"a huge request line", "GET /", block, 64, 414},
        {"many ranges", "GET /screen.png HTTP/1.1\r\n" + ourHost + "Range: " + ranges(1500) + "\r\n\r\n", "", 0, 200},
        {"a foreign Host", "GET / HTTP/1.1\r\nHost: 192.0.2.1:" + port + "\r\n\r\n", "", 0, 421},
        {"a rebinding name", "GET /screen.png HTTP/1.1\r\nHost: attacker.example:" + port + "\r\n\r\n", "", 0, 421},
        {"no Host at all", "GET / HTTP/1.0\r\n\r\n", "", 0, 400},
    };
    for (const auto& c : cases) {
        RawConnection client(port_);
        ASSERT_TRUE(client.connected()) << c.name;
        client.send(c.head);
        client.send(c.bodyBlock, c.bodyBlocks);
        EXPECT_EQ(client.answerStatus(kLimit), c.status) << c.name;
    }
    const long peak = tool_->peakResidentKiB();
#ifndef KELVO_DISPLAY_SANITIZED
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, kPeakLimitKiB);
#else
    // The sanitizers' shadow memory and quarantine say nothing of the view's own.
    (void)peak;
    (void)kPeakLimitKiB;
#endif
    // Still serving.
    RawConnection after(port_);
    after.send("GET /screen.png HTTP/1.1\r\n" + ourHost + "\r\n");
    EXPECT_EQ(after.answerStatus(kLimit), 200);
}

TEST_F(KelvoDisplayViewLimits, EndsOnSigtermWithinASecondWhateverItsClientsDo) {
    const std::string ourHost = "Host: " + host() + "\r\n";
    view_test::SlowClient slow(port_, "GET / HTTP/1.1\r\n" + ourHost + "\r\n", 800ms);
    RawConnection stalled(port_, 4096);
    stalled.send("GET /stream HTTP/1.1\r\n" + ourHost + "\r\n");
    std::list<RawConnection> idle;
    for (int i = 0; i < 20; ++i) idle.emplace_back(port_);
    std::this_thread::sleep_for(1s);  // the slow client well into its head
    const int status = tool_->stop(SIGTERM, 1s);
    ASSERT_NE(status, -1) << "kelvo-display did not end within a second of SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << tool_->output();
}

}  // namespace
