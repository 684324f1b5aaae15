// The view server on its own, fed by the test: addresses, errors, the bound
// on streams and how soon a closed one's place is free, newest-frame-only
// delivery, the cursor's cells, the host names it answers to, and an end
// that waits for no client.
#include "sim/view/live_view_server.h"
#include "sim/view/request_rules.h"
#include "sim/view/view_frame.h"
#include "tests/base/captured_stderr.h"
#include "tests/view/view_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;
using sim::display::CursorView;
using sim::display::Framebuffer;
using sim::view::LiveViewServer;
using sim::view::ViewAddress;
using ::testing::HasSubstr;
using view_test::EventStream;
using view_test::Frame;

constexpr auto kLimit = 10s;  // hang guard only

int portOf(const LiveViewServer& server) {
    const std::string url = server.url();
    return std::stoi(url.substr(url.rfind(':') + 1));
}

auto anyFrame = [](const Frame&) { return true; };

struct AddressCase {
    const char* text;
    const char* host;  // nullptr: rejected
    int port;
};

TEST(ViewAddress, ParsesPortAloneHostAndPortAndRejectsTheRest) {
    const AddressCase cases[] = {
        {"8080", "127.0.0.1", 8080},     {"0", "127.0.0.1", 0},        {"0.0.0.0:80", "0.0.0.0", 80},
        {"localhost:65535", "localhost", 65535}, {"[::1]:9000", "::1", 9000},
        {"", nullptr, 0},                {":80", nullptr, 0},          {"host:", nullptr, 0},
        {"host:65536", nullptr, 0},      {"host:-1", nullptr, 0},      {"80x", nullptr, 0},
        {"host:8o", nullptr, 0},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto parsed = sim::view::parseViewAddress(c.text, &error);
        if (!c.host) {
            EXPECT_FALSE(parsed) << '"' << c.text << "\" was accepted";
            EXPECT_THAT(error, HasSubstr("[HOST:]PORT")) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed) << c.text << ": " << error;
        EXPECT_EQ(parsed->host, c.host) << c.text;
        EXPECT_EQ(parsed->port, c.port) << c.text;
    }
}

// Who can open the view, said in plain words wherever its address is named:
// nothing more for loopback, a warning for any other address, and for a
// wildcard also the address to open on this machine.
TEST(ViewAddress, SaysPlainlyWhoCanReachTheView) {
    using sim::view::ViewReach;
    struct ReachCase {
        const char* host;
        const char* bound;
        ViewReach reach;
        const char* says;
    };
    const ReachCase cases[] = {
        {"127.0.0.1", "127.0.0.1", ViewReach::kThisMachine, "http://127.0.0.1:8080/"},
        {"127.8.9.10", "127.8.9.10", ViewReach::kThisMachine, "http://127.8.9.10:8080/"},
        {"localhost", "::1", ViewReach::kThisMachine, "http://localhost:8080/"},
        {"::ffff:127.0.0.1", "::ffff:127.0.0.1", ViewReach::kThisMachine, "http://[::ffff:127.0.0.1]:8080/"},
        {"0.0.0.0", "0.0.0.0", ViewReach::kEveryNetwork,
         "http://0.0.0.0:8080/ (reachable from other machines, on every network this one is on; "
         "on this machine open http://127.0.0.1:8080/)"},
        {"::", "::", ViewReach::kEveryNetwork,
         "http://[::]:8080/ (reachable from other machines, on every network this one is on; "
         "on this machine open http://[::1]:8080/)"},
        {"192.168.1.20", "192.168.1.20", ViewReach::kOtherMachines,
         "http://192.168.1.20:8080/ (reachable from other machines)"},
        {"fe80::1", "fe80::1", ViewReach::kOtherMachines, "http://[fe80::1]:8080/ (reachable from other machines)"},
        {"panel-pc", "10.0.0.9", ViewReach::kOtherMachines,
         "http://panel-pc:8080/ (reachable from other machines: it listens on 10.0.0.9)"},
        {"::ffff:10.1.2.3", "::ffff:10.1.2.3", ViewReach::kOtherMachines,
         "http://[::ffff:10.1.2.3]:8080/ (reachable from other machines)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sim::view::reachOf(c.bound), c.reach) << c.bound;
        EXPECT_EQ(sim::view::describeViewPlace(c.host, c.bound, 8080), c.says) << c.host;
    }
}

// The address a wildcard view names for this machine is one it answers at.
TEST(LiveViewServer, OnAWildcardNamesALocalAddressItAnswersAt) {
    LiveViewServer server(ViewAddress{"0.0.0.0", 0});
    const int port = portOf(server);
    EXPECT_EQ(server.place(), sim::view::describeViewPlace("0.0.0.0", "0.0.0.0", port));
    server.show(Framebuffer{}, {}, 0);
    EventStream stream("127.0.0.1", port);
    EXPECT_TRUE(stream.waitFor(anyFrame, kLimit));
    EXPECT_EQ(LiveViewServer(ViewAddress{"127.0.0.1", 0}).place().find("reachable"), std::string::npos);
}

TEST(LiveViewServer, SaysWhyItCannotListen) {
    LiveViewServer first(ViewAddress{"127.0.0.1", 0});
    const int taken = portOf(first);
    try {
        LiveViewServer second(ViewAddress{"127.0.0.1", taken});
        ADD_FAILURE() << "a second server listens on port " << taken;
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("127.0.0.1:" + std::to_string(taken)));
        EXPECT_THAT(e.what(), HasSubstr("in use"));
    }
    EXPECT_THROW(LiveViewServer(ViewAddress{"no-such-host.invalid", 0}), std::runtime_error);

    // For a far end the outcome is a message naming the setting, not an
    // exception; the view binds on its own thread, and an end right after
    // the start still lets a host that is found at once be found.
    struct FarEndCase {
        std::string address;
        std::string says;
    };
    const FarEndCase farEndCases[] = {
        {"nonsense:x", "ZADEVAZAD_VIEW: expected [HOST:]PORT"},
        {"127.0.0.1:" + std::to_string(taken), "ZADEVAZAD_VIEW: cannot listen on 127.0.0.1:" + std::to_string(taken)},
        {"no-such-host.invalid:0", "ZADEVAZAD_VIEW: cannot resolve no-such-host.invalid"},
        {"0", "ZADEVAZAD_VIEW: the display's screen live at http://127.0.0.1:"},
        {"0.0.0.0:0", "ZADEVAZAD_VIEW: the display's screen live at http://0.0.0.0:"},
        {"0.0.0.0:0", "(reachable from other machines, on every network this one is on; on this machine open"},
    };
    for (const auto& c : farEndCases) {
        testing::internal::CaptureStderr();
        sim::view::startLiveView("ZADEVAZAD_VIEW", c.address).reset();
        EXPECT_THAT(sim::test::capturedStderr(), HasSubstr(c.says)) << c.address;
    }
}

TEST(LiveViewServer, SendsOnlyTheNewestFrameToAStream) {
    LiveViewServer server(ViewAddress{"127.0.0.1", 0});
    Framebuffer fb;
    server.show(fb, {}, 0);
    EventStream stream("127.0.0.1", portOf(server));
    // Waiting for a first frame makes sure the stream is being served before the burst starts;
    // otherwise it could join late and have nothing to skip.
    ASSERT_TRUE(stream.waitFor(anyFrame, kLimit));

    // At a width of 240 the 600 changes fill rows 0 and 1 and half of row 2. The framebuffer
    // counts rows from the bottom and a frame from the top: change 599 sets x 119, y 2, and is
    // looked up at row 61.
    constexpr int kChanges = 600;
    for (int i = 0; i < kChanges; ++i) {
        fb.set(i % Framebuffer::kWidth, i / Framebuffer::kWidth, true);
        server.show(fb, {}, 0);
    }
    constexpr int kLast = kChanges - 1;
    const auto last = stream.waitFor(
        [](const Frame& f) { return f.lit(kLast % Framebuffer::kWidth, 63 - kLast / Framebuffer::kWidth); }, kLimit);
    ASSERT_TRUE(last) << "the last change never arrived";
    // A frame holds the whole picture, so the newest one must show each earlier change too,
    // whichever frames were skipped on the way.
    for (int i = 0; i < kChanges; ++i)
        ASSERT_TRUE(last->lit(i % Framebuffer::kWidth, 63 - i / Framebuffer::kWidth)) << "pixel " << i;

    const auto frames = stream.frames();
    EXPECT_LT(frames.size(), 20u) << "a stream should skip the frames it had no time for";
    for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_LT(frames[i - 1].sequence, frames[i].sequence);
    // Nothing changed: nothing is sent again.
    server.show(fb, {}, 0);
    // Only a higher sequence counts, so a frame sent earlier cannot match. Proving that nothing
    // comes takes the full 300 ms, hence a short limit instead of kLimit.
    EXPECT_FALSE(stream.waitFor([&](const Frame& f) { return f.sequence > last->sequence; }, 300ms));
}

TEST(LiveViewServer, StreamWaitsForTheDisplaysOwnState) {
    LiveViewServer server(ViewAddress{"127.0.0.1", 0});
    EventStream stream("127.0.0.1", portOf(server));
    EXPECT_FALSE(stream.waitFor(anyFrame, 300ms)) << "a stand-in frame went out before the display's own";
    Framebuffer fb;
    // y 60 counts from the bottom, so the pixel is looked up below at row 63 - 60 = 3. No show()
    // came before the next one, hence sequence 1.
    fb.set(3, 60, true);
    server.show(fb, CursorView{CursorView::Shape::Underline, true, 0, 56}, 1);
    const auto first = stream.waitFor(anyFrame, kLimit);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sequence, 1u);
    EXPECT_EQ(first->cursorMode, 1);
    EXPECT_TRUE(first->lit(3, 3));
}

TEST(LiveViewServer, TurnsAwayStreamsBeyondItsLimitUntilTheirBrowsersClose) {
    LiveViewServer server(ViewAddress{"127.0.0.1", 0});
    server.show(Framebuffer{}, {}, 1);
    std::list<EventStream> streams;
    for (int i = 0; i < LiveViewServer::kMaxStreams; ++i) {
        streams.emplace_back("127.0.0.1", portOf(server));
        // A frame received proves that this stream has its place before the next one asks, so the
        // limit is reached when the loop ends.
        ASSERT_TRUE(streams.back().waitFor(anyFrame, kLimit)) << "stream " << i;
    }
    {
        EventStream refused("127.0.0.1", portOf(server));
        EXPECT_FALSE(refused.waitFor(anyFrame, 2s));
        EXPECT_EQ(refused.status(), 503);
    }
    // Nothing new is drawn, so no write tells the server that the browsers
    // went: it has to see them go.
    streams.clear();
    const auto closed = std::chrono::steady_clock::now();
    bool admitted = false;
    // Retries because the server notices the closed connections in its own time. An attempt that
    // is turned away is destroyed at the end of its pass, before the next one starts.
    while (!admitted && std::chrono::steady_clock::now() - closed < 2s) {
        std::this_thread::sleep_for(100ms);
        EventStream again("127.0.0.1", portOf(server));
        admitted = again.waitFor(anyFrame, 1s).has_value();
    }
    EXPECT_TRUE(admitted) << "the closed streams' places were not free again within two seconds";
}

// The end of the view waits for no client: streams that read, a stream
// that stopped reading, a client that sends its head a byte at a time, and
// more connections than there are workers and places in the queue.
TEST(LiveViewServer, EndsAtOnceWhateverItsClientsDo) {
    // Held by pointer so that the test can end the server itself, and time it, while the clients
    // declared later are still open.
    auto server = std::make_unique<LiveViewServer>(ViewAddress{"127.0.0.1", 0});
    const int port = portOf(*server);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    Framebuffer fb;
    server->show(fb, {}, 1);
    std::list<EventStream> streams;
    for (int i = 0; i < 3; ++i) {
        streams.emplace_back("127.0.0.1", port);
        ASSERT_TRUE(streams.back().waitFor(anyFrame, kLimit));
    }
    view_test::RawConnection stalled(port, 4096);
    ASSERT_TRUE(stalled.connected());
    stalled.send("GET /stream HTTP/1.1\r\n" + host + "\r\n");
    view_test::SlowClient slow(port, "GET / HTTP/1.1\r\n" + host + "\r\n", 800ms);
    std::list<view_test::RawConnection> idle;
    for (int i = 0; i < 24; ++i) ASSERT_TRUE(idle.emplace_back(port).connected());
    // Frames to fill the stalled stream's buffers.
    for (int i = 0; i < 60; ++i) {
        // Each pass changes one pixel, since an unchanged picture is not sent again. The 10 ms
        // pause spreads the 60 frames over at least 600 ms, so that they are not merged into a few
        // newest ones.
        fb.toggle(i % Framebuffer::kWidth, 5);
        server->show(fb, {}, 1);
        std::this_thread::sleep_for(10ms);
    }
    const auto start = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

// `host` is the Host header, `viewHost` the address the view was given, and `localAddress` the one
// the connection came to; the last two differ when the view listens on a wildcard or a name.
struct HostCase {
    const char* host;
    const char* viewHost;
    const char* localAddress;
    int port;
    bool answered;
};

TEST(ViewRequestRules, AnswersOnlyToItsOwnNamesAndPort) {
    const HostCase cases[] = {
        {"127.0.0.1:8080", "127.0.0.1", "127.0.0.1", 8080, true},
        {"localhost:8080", "127.0.0.1", "127.0.0.1", 8080, true},
        {"LocalHost:8080", "127.0.0.1", "127.0.0.1", 8080, true},
        {"127.0.0.1", "127.0.0.1", "127.0.0.1", 80, true},
        {"127.0.0.1", "127.0.0.1", "127.0.0.1", 8080, false},
        {"127.0.0.1:80", "127.0.0.1", "127.0.0.1", 8080, false},
        {"localhost:", "127.0.0.1", "127.0.0.1", 8080, false},
        {"localhost:8080x", "127.0.0.1", "127.0.0.1", 8080, false},
        {"", "127.0.0.1", "127.0.0.1", 8080, false},
        // Names that a rebinding attacker's page would send.
        {"attacker.example:8080", "127.0.0.1", "127.0.0.1", 8080, false},
        {"localhost.attacker.example:8080", "127.0.0.1", "127.0.0.1", 8080, false},
        {"127.0.0.1.nip.io:8080", "127.0.0.1", "127.0.0.1", 8080, false},
        {"127.0.0.2:8080", "127.0.0.1", "127.0.0.1", 8080, false},
        // IPv6, written any way it can be.
        {"[::1]:8080", "::1", "::1", 8080, true},
        {"[0:0::1]:8080", "::1", "::1", 8080, true},
        {"::1:8080", "::1", "::1", 8080, false},
        {"[::1:8080", "::1", "::1", 8080, false},
        // A wildcard address: the address the connection came to, or the wildcard as given.
        {"192.168.1.20:8080", "0.0.0.0", "192.168.1.20", 8080, true},
        {"10.0.0.9:8080", "0.0.0.0", "192.168.1.20", 8080, false},
        {"0.0.0.0:8080", "0.0.0.0", "127.0.0.1", 8080, true},
        {"127.0.0.1:8080", "::", "::ffff:127.0.0.1", 8080, true},
        {"evil.example:8080", "::", "::ffff:127.0.0.1", 8080, false},
        // A name the view was told to listen on.
        {"view.lan:8080", "view.lan", "192.168.1.20", 8080, true},
        {"view.lan.attacker.example:8080", "view.lan", "192.168.1.20", 8080, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sim::view::hostNamesView(c.host, c.viewHost, c.localAddress, c.port), c.answered)
            << "Host: " << c.host << " to a view on " << c.viewHost << " reached at " << c.localAddress << ":"
            << c.port;
}

// `cursor` places y from the bottom, while `someCells` counts rows from the top. Only some cells
// are listed; `cellCount` catches extra ones.
struct CursorCase {
    const char* name;
    CursorView cursor;
    std::vector<std::pair<int, int>> someCells;  // [x, row from the top]
    std::size_t cellCount;
};

TEST(ViewFrame, CarriesTheCursorAsTheCellsItInverts) {
    using Shape = CursorView::Shape;
    // The row is 63 - y: the underline at 8,56 covers x 8 to 15 in row 7. The cross at 100,30 has
    // its centre in row 33 and arms of three cells, 4 * 3 + 1 = 13. In the corner only two arms
    // remain, 2 * 3 + 1 = 7, and the underline at x 236 keeps 236 to 239, four of its eight cells.
    const CursorCase cases[] = {
        {"none", {Shape::None, false, 10, 10}, {}, 0},
        {"underline", {Shape::Underline, true, 8, 56}, {{8, 7}, {15, 7}}, 8},
        {"cross", {Shape::Cross, false, 100, 30}, {{100, 33}, {97, 33}, {103, 33}, {100, 30}, {100, 36}}, 13},
        {"cross clipped at a corner", {Shape::Cross, false, 0, 0}, {{0, 63}, {3, 63}, {0, 60}}, 7},
        {"underline clipped at the right", {Shape::Underline, false, 236, 0}, {{239, 63}}, 4},
    };
    for (const auto& c : cases) {
        sim::view::ViewFrame frame;
        frame.cursor = c.cursor;
        // The mode and the sequence get distinct values other than zero, so that fields dropped or
        // swapped on the way through the JSON would show.
        frame.cursorMode = 3;
        frame.sequence = 7;
        const auto parsed = view_test::parseFrame(sim::view::frameJson(frame));
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed->sequence, 7u) << c.name;
        EXPECT_EQ(parsed->cursorMode, 3) << c.name;
        EXPECT_EQ(parsed->cursorBlinking, c.cursor.blinking) << c.name;
        EXPECT_EQ(parsed->cursorCells.size(), c.cellCount) << c.name;
        for (auto [x, row] : c.someCells) EXPECT_TRUE(parsed->isCursorCell(x, row)) << c.name << " " << x << "," << row;
    }
}

// A caption goes beside the picture as it is, and nothing in it ends its
// string or the event that carries it.
TEST(ViewFrame, CarriesItsCaptionSafely) {
    sim::view::ViewFrame frame;
    frame.caption = "[15/52] graphics: line, REPLACE: Does the panel show this?";
    EXPECT_EQ(view_test::parseFrame(sim::view::frameJson(frame))->caption, frame.caption);
    frame.caption = "say \"y\"\\\n\ndata: {}\x1b";
    const std::string json = sim::view::frameJson(frame);
    EXPECT_NE(json.find(R"("caption":"say \"y\"\\\u000a\u000adata: {}\u001b"})"), std::string::npos) << json;
    EXPECT_EQ(json.find('\n'), std::string::npos) << json;
}

}  // namespace
