// Latencies as the line has them on every link: the same panel (kelvo-display)
// behind a pty pair, TCP and RFC 2217 gives the latencies of the built-in
// display, each reply never sooner than its own bytes take on the line after
// its query.
#include "tests/check/check_files.h"
#include "tests/check/check_process.h"
#include "tests/view/view_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using check_test::freshFolder;
using check_test::runCheck;
using check_test::slurp;

constexpr auto kRunLimit = 120s;  // hang guard only
// One byte at 19200 baud 8N1.
constexpr double kFrameUs = 10 * 1e6 / 19200;

struct Reply {
    std::string step;
    double latencyUs;
    std::size_t bytes;
};

// Every reply that came, in order, from a run of the link, text and
// recovery steps on `port`.
std::vector<Reply> repliesThrough(const std::string& port, const fs::path& dir, const std::string& name) {
    const fs::path record = dir / (name + ".json");
    const auto run = runCheck({port, "--only", "link", "text", "recovery", "--json", record.string()}, kRunLimit);
    EXPECT_EQ(run.status, 0) << name << "\n" << run.output;
    std::vector<Reply> replies;
    if (run.status != 0) return replies;
    const auto json = nlohmann::json::parse(slurp(record));
    for (const auto& step : json.at("panels").at(0).at("steps"))
        for (const auto& reply : step.at("replies"))
            if (!reply.at("got").is_null())
                replies.push_back({step.at("id"), reply.at("latency_us").get<double>(),
                                   reply.at("got").at("hex").get<std::string>().size() / 2});
    return replies;
}

// The port a kelvo-display child says it serves on, from its first line.
int portOf(view_test::Child& child, const std::string& saying) {
    const std::string line = child.lineContaining(saying, 10s);
    const auto colon = line.find(':', line.find(saying) + saying.size() - 1);
    return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
}

TEST(LatencyOnEveryLink, IsTheLinesOwnAndTheSameAsTheBuiltInDisplays) {
    const fs::path dir = freshFolder("latency");
    std::map<std::string, std::vector<Reply>> links;
    links["built-in"] = repliesThrough("display", dir, "built-in");
    {
        view_test::Child display({KELVO_DISPLAY_BIN, "--listen", "127.0.0.1:0"});
        const int port = portOf(display, "listening on 127.0.0.1:");
        ASSERT_NE(port, 0);
        links["tcp"] = repliesThrough("tcp:127.0.0.1:" + std::to_string(port), dir, "tcp");
    }
    {
        view_test::Child display({KELVO_DISPLAY_BIN, "--rfc2217", "127.0.0.1:0"});
        const int port = portOf(display, "serving RFC 2217 on 127.0.0.1:");
        ASSERT_NE(port, 0);
        links["rfc2217"] = repliesThrough("rfc2217://127.0.0.1:" + std::to_string(port), dir, "rfc2217");
    }
    {
        const fs::path a = dir / "check-end", b = dir / "display-end";
        view_test::Child pair({SOCAT_BIN, "-d", "-d", "pty,raw,echo=0,link=" + a.string(),
                               "pty,raw,echo=0,link=" + b.string()});
        ASSERT_FALSE(pair.lineContaining("starting data transfer loop", 10s).empty());
        view_test::Child display({KELVO_DISPLAY_BIN, "--device", b.string()});
        ASSERT_FALSE(display.lineContaining("serving " + b.string(), 10s).empty());
        links["pty"] = repliesThrough(a.string(), dir, "pty");
    }
    const auto& builtIn = links.at("built-in");
    ASSERT_GT(builtIn.size(), 15u);
    for (const auto& [name, replies] : links) {
        ASSERT_EQ(replies.size(), builtIn.size()) << name;
        std::vector<double> differences;
        for (std::size_t i = 0; i < replies.size(); ++i) {
            ASSERT_EQ(replies[i].step, builtIn[i].step) << name;
            // Microseconds as the record keeps them, truncated.
            EXPECT_GE(replies[i].latencyUs, replies[i].bytes * kFrameUs - 1)
                << name << ": " << replies[i].step << ", " << replies[i].bytes << " bytes";
            differences.push_back(replies[i].latencyUs - builtIn[i].latencyUs);
        }
        std::nth_element(differences.begin(), differences.begin() + differences.size() / 2, differences.end());
        EXPECT_LE(std::abs(differences[differences.size() / 2]), kFrameUs) << name << ": the median difference";
    }
}

}  // namespace
