// The live view end to end: kelvo-display --http serves the page, the event
// stream and the PNG link (one running display for all the tests), a real
// browser shows on its page what the PNG shows, and the console's built-in
// display serves the same at ZADEVAZAD_VIEW.
#include "demo/demo.h"
#include "fakes.h"
#include "sim/display/png_writer.h"
#include "sim/view/view_page.h"
#include "tests/console/program_runner.h"
#include "tests/view/view_test_support.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using view_test::EventStream;
using view_test::Frame;
using view_test::RgbPicture;

// Drives the display programs as child processes and compares three renderings of one picture: the
// frames on the event stream, the PNG and a browser screenshot. The fixture's tests share one
// running display, so picture and cursor carry over from test to test, and those that draw begin
// with a clear. A drawing goes out as raw bytes on the line port, and the frame that the stream
// settles on is then the measure for the page and the PNG. The console tests start their own
// program through runProgram and check its exit status and error output.
constexpr int kWidth = 240;
constexpr int kHeight = 64;
constexpr auto kLimit = 15s;  // hang guard only
// Built from a character list because a string literal would be read only up to its leading zero
// byte and give an empty string.
const std::string kF7 = std::string{'\0', '\x41'};
// The escape \x1b ends here because G is not a hex digit. A command letter from A to F written
// straight after it would be swallowed into the escape.
const std::string kClear = "\x1bGC";

// Used with waitFor to mean "until the first frame is here", which shows that the stream is
// connected before anything is drawn.
auto anyFrame = [](const Frame&) { return true; };

int portAfterLastColon(const std::string& text) {
    const auto colon = text.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(text.c_str() + colon + 1);
}

// A listening socket on a free loopback port, for a port that is in use.
class TakenPort {
public:
    // The port in addr stays 0, so the kernel picks a free one at bind, and getsockname then reads
    // back which one it was.
    TakenPort() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 1);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~TakenPort() { close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The temporary is destroyed at the end of the return statement, after its port has been read, so
// the socket is closed again by the time the caller uses the number.
int freePort() { return TakenPort().port(); }

// Opens a new connection for each call and closes it after the bytes. A write that takes only part
// of them counts as failure. What was drawn has to outlast the connection, since tests send a
// second batch that builds on the first.
bool sendOverTcp(int port, const std::string& bytes) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    close(fd);
    return ok;
}

// What F7 sends to the display: the demonstration page's own code, run on
// the scripted driver.  The console's path to a display is the subject of
// the console's own tests and of ConsoleLiveView below.
std::string graphicsPageBytes() {
    // The driver is shared state, so it is reset before the page runs and its sent bytes are read
    // right afterwards.
    fake::reset();
    graphicsDemoPage();
    return fake::driver.sent;
}

// A status of 0 means that no HTTP answer came at all, as when nothing listens on the port yet.
struct Fetched {
    int status = 0;
    std::string contentType;
    std::string body;
};

Fetched fetch(int port, const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(5, 0);
    Fetched f;
    // The result is false when the request itself failed. An error status such as 404 still counts
    // as an answer and is copied.
    if (auto res = client.Get(path.c_str())) {
        f.status = res->status;
        f.contentType = res->get_header_value("Content-Type");
        f.body = res->body;
    }
    return f;
}

// One channel is enough because the PNG is black on white. It does not suit the browser's
// screenshot, which is in the LCD's colours and is judged by distance() instead.
bool darkAt(const RgbPicture& p, int x, int row) { return p.at(unsigned(x), unsigned(row))[0] < 128; }

// Pixels where the picture (1:1, black on white) differs from the frame,
// the first few named.
std::string differences(const RgbPicture& png, const Frame& frame) {
    int count = 0;
    std::string first;
    // The order of the && matters: count++ runs only for a pixel that differs, so count covers
    // them all while first stops at five. Seven differing pixels give "7 pixels differ" and five
    // positions.
    for (int row = 0; row < kHeight; ++row)
        for (int x = 0; x < kWidth; ++x)
            if (darkAt(png, x, row) != frame.lit(x, row) && count++ < 5)
                first += " (" + std::to_string(x) + "," + std::to_string(row) + ")";
    // An empty string means equal, so callers compare with "" and a failure prints the positions.
    return count ? std::to_string(count) + " pixels differ, first at (x,row)" + first : "";
}

// Compares picture memory only. The cursor is left out, so two frames with different cursors can
// still be equal here.
std::string frameDifferences(const Frame& a, const Frame& b) {
    int count = 0;
    std::string first;
    for (int row = 0; row < kHeight; ++row)
        for (int x = 0; x < kWidth; ++x)
            if (a.lit(x, row) != b.lit(x, row) && count++ < 5)
                first += " (" + std::to_string(x) + "," + std::to_string(row) + ")";
    return count ? std::to_string(count) + " pixels differ, first at (x,row)" + first : "";
}

// One kelvo-display for the whole suite, and the bytes of the graphics page.
class KelvoDisplayView : public ::testing::Test {
protected:
    // Runs once, before the first test. Problems are noted in setupError_ rather than asserted,
    // and SetUp then reports them for each test.
    static void SetUpTestSuite() {
        setupError_.clear();
        graphicsPage_ = graphicsPageBytes();
        if (graphicsPage_.empty()) setupError_ = "the graphics page sent nothing";
        // Port 0 for both addresses lets the system choose, so parallel runs do not collide. The
        // real ports are known only from the lines the program prints.
        display_ = new view_test::Child({KELVO_DISPLAY_BIN, "--listen", "127.0.0.1:0", "--http", "127.0.0.1:0"});
        const std::string line = display_->lineContaining("listening on", kLimit);
        const std::string view = display_->lineContaining("live at", kLimit);
        linePort_ = portAfterLastColon(line);
        // If no line came, view is empty and size() - 1 wraps to the largest value; substr then
        // returns an empty string and the port becomes 0, which is caught below.
        httpPort_ = portAfterLastColon(view.substr(0, view.size() - 1));  // without the closing '/'
        if (!linePort_ || !httpPort_) setupError_ = "kelvo-display did not say where it listens: " + line + " / " + view;
    }
    static void TearDownTestSuite() {
        delete display_;
        display_ = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so tests can rely on both ports
    // and the graphics page being there.
    void SetUp() override { ASSERT_TRUE(setupError_.empty()) << setupError_; }

    // Sends `bytes` on the display's line and returns the frame that the
    // stream settles on.
    static Frame draw(const std::string& bytes) {
        // The stream is opened, and its first frame awaited, before the bytes go out, so that the
        // changes they cause are seen.
        EventStream stream("127.0.0.1", httpPort_);
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns
        // void.
        EXPECT_TRUE(stream.waitFor(anyFrame, kLimit)) << "no first frame";
        EXPECT_TRUE(sendOverTcp(linePort_, bytes));
        std::size_t count = 0;
        // The picture counts as settled when a 300 ms pause brings no new frame. With 3, 5 and 5
        // frames seen after successive pauses, the loop ends at the third, after about 900 ms. A
        // stream that never rests is cut off at kLimit.
        for (auto end = std::chrono::steady_clock::now() + kLimit; std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(300ms);
            const std::size_t now = stream.frames().size();
            if (now == count) break;
            count = now;
        }
        const auto frames = stream.frames();
        return frames.empty() ? Frame{} : frames.back();
    }

    // Static because the suite's setup and teardown are static and the tests, each a new fixture
    // object, must see the same display.
    static inline std::string setupError_;
    static inline std::string graphicsPage_;
    static inline view_test::Child* display_ = nullptr;
    static inline int linePort_ = 0;
    static inline int httpPort_ = 0;
};

TEST_F(KelvoDisplayView, PageArrivesWithTheCurrentFrameAndItsLinks) {
    const Frame shown = draw(kClear + "\x1bGP10,10;\x1bGR60,40;\x1b!C2;");
    const Fetched page = fetch(httpPort_, "/");
    ASSERT_EQ(page.status, 200);
    EXPECT_THAT(page.contentType, StartsWith("text/html"));
    EXPECT_THAT(page.body, HasSubstr("<canvas id=\"screen\">"));
    EXPECT_THAT(page.body, HasSubstr("image-rendering: pixelated"));
    EXPECT_THAT(page.body, HasSubstr("href=\"screen.png\""));
    EXPECT_THAT(page.body, HasSubstr("new EventSource(\"stream\")"));

    // The page carries its first frame as a script value. The text handed to parseFrame runs on to
    // the end of the page, so the parser must stop where the frame ends.
    const std::string marker = "let frame = ";
    const auto at = page.body.find(marker);
    ASSERT_NE(at, std::string::npos);
    const auto built = view_test::parseFrame(page.body.substr(at + marker.size()));
    ASSERT_TRUE(built) << "the page's own frame does not parse";
    EXPECT_EQ(built->pixels, shown.pixels);
    // Drawing commands count y from the bottom, frames count rows from the top: y 10 is row 64 - 1
    // - 10 = 53.
    EXPECT_TRUE(built->lit(10, kHeight - 1 - 10));
    EXPECT_EQ(built->cursorMode, 2);
    EXPECT_EQ(built->cursorShape, "underline");
    EXPECT_EQ(built->cursorCells, shown.cursorCells);
}

TEST_F(KelvoDisplayView, StreamFollowsTheDrawingAndTheCursor) {
    EventStream stream("127.0.0.1", httpPort_);
    ASSERT_TRUE(stream.waitFor(anyFrame, kLimit));
    ASSERT_TRUE(sendOverTcp(linePort_, kClear + "\x1bGP120,32;\x1bGR130,40;\x1b!C4;\x1bGP50,20;"));
    // Drawing may arrive spread over several frames, so the conditions are awaited together in one
    // frame. The cursor was moved last, to y 20, which is row 43.
    const auto drawn = stream.waitFor(
        [](const Frame& f) { return f.lit(120, kHeight - 1 - 32) && f.cursorMode == 4 && f.isCursorCell(50, 43); },
        kLimit);
    ASSERT_TRUE(drawn) << "the stream did not bring the rectangle and the cross cursor";
    EXPECT_EQ(drawn->cursorShape, "cross");
    EXPECT_FALSE(drawn->cursorBlinking);
    EXPECT_EQ(drawn->cursorCells.size(), 13u);
    // The rectangle spans x 120 to 130, so a lit dot at x 50 could only come from the cursor.
    EXPECT_FALSE(drawn->lit(50, 43)) << "the cursor is not part of the picture memory";

    // Sent without a clear, so that the only change is the cursor going off and the picture must
    // stay as it was.
    ASSERT_TRUE(sendOverTcp(linePort_, "\x1b!C0;"));
    const auto off = stream.waitFor([](const Frame& f) { return f.cursorMode == 0; }, kLimit);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->cursorShape, "none");
    EXPECT_TRUE(off->cursorCells.empty());
    EXPECT_EQ(frameDifferences(*off, *drawn), "") << "seq " << drawn->sequence << " then " << off->sequence;
}

TEST_F(KelvoDisplayView, PngLinkIsThePictureMemory) {
    // The cursor is parked away from its last drawing position and left on, so that a cursor
    // leaking into the PNG would show up as differing pixels.
    const Frame shown = draw(kClear + graphicsPage_ + "\x1b!C4;\x1bGP200,10;");
    // Makes sure that the cursor really is displayed; otherwise its absence from the PNG would
    // prove nothing.
    ASSERT_TRUE(shown.isCursorCell(200, kHeight - 1 - 10));
    const Fetched png = fetch(httpPort_, "/screen.png");
    ASSERT_EQ(png.status, 200);
    EXPECT_EQ(png.contentType, "image/png");
    std::string error;
    const auto picture = view_test::decodePng(png.body, &error);
    ASSERT_TRUE(picture) << error;
    ASSERT_EQ(picture->width, unsigned(kWidth));
    ASSERT_EQ(picture->height, unsigned(kHeight));
    EXPECT_EQ(differences(*picture, shown), "");
    EXPECT_EQ(fetch(httpPort_, "/nothing-here").status, 404);
}

// The picture is filled only when ok is true; output explains a failure.
struct Screenshot {
    bool ok = false;
    std::string output;
    RgbPicture picture;
};

std::vector<std::string> chromiumArgs(const fs::path& profile, const fs::path& shot, const std::string& url) {
    return {CHROMIUM_BIN, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync", "--hide-scrollbars",
            "--user-data-dir=" + profile.string(), "--screenshot=" + shot.string(), "--window-size=980,330", url};
}

Screenshot screenshot(const std::string& url, const std::string& name) {
    Screenshot s;
    const fs::path shot = fs::path(VIEW_OUT_DIR) / (name + ".png");
    // Removes the picture of an earlier run, which could otherwise be read as this run's result.
    fs::remove(shot);
    // An array, not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
    char profileTemplate[] = "/tmp/zad-chromium-XXXXXX";
    if (!mkdtemp(profileTemplate)) return s;
    const auto run = view_test::runToEnd(chromiumArgs(profileTemplate, shot, url), 90s);
    fs::remove_all(profileTemplate);
    // Keeps only the last 600 characters of the browser's output, or all of it when it is shorter,
    // since the subtraction must not go below zero.
    s.output = (run.timedOut ? "it did not end" : "exit status " + std::to_string(run.status)) + "; " +
               run.output.substr(run.output.size() > 600 ? run.output.size() - 600 : 0);
    std::string error;
    // The file is read only after a clean and timely exit. Otherwise error stays empty and output
    // alone tells what happened.
    auto picture = run.status == 0 && !run.timedOut ? view_test::readPngFile(shot, &error) : std::nullopt;
    if (picture) {
        s.ok = true;
        s.picture = std::move(*picture);
    } else {
        s.output += error;
    }
    return s;
}

bool near(const uint8_t* rgb, const sim::display::Rgb& c, int tolerance) {
    return std::abs(rgb[0] - c.r) <= tolerance && std::abs(rgb[1] - c.g) <= tolerance &&
           std::abs(rgb[2] - c.b) <= tolerance;
}

// Sums the differences of the three channels. Only the comparison between two distances matters,
// not the value itself.
int distance(const uint8_t* rgb, const sim::display::Rgb& c) {
    return std::abs(rgb[0] - c.r) + std::abs(rgb[1] - c.g) + std::abs(rgb[2] - c.b);
}

TEST_F(KelvoDisplayView, BrowserShowsWhatThePngShows) {
    // A page that has nothing to do with the view tells a browser that cannot run here, which
    // skips the test, from a view that fails in a working browser, which fails it.
    const Screenshot probe = screenshot("data:text/html,<p>probe</p>", "browser_probe");
    if (!probe.ok)
        GTEST_SKIP() << "Chromium cannot run here, so the page is not checked in a browser (" << CHROMIUM_BIN
                     << ": " << probe.output << ")";

    const Frame shown = draw(kClear + graphicsPage_);
    std::string error;
    const auto png = view_test::decodePng(fetch(httpPort_, "/screen.png").body, &error);
    ASSERT_TRUE(png) << error;
    // Settled first, so that a later mismatch points to the page's drawing and not to the PNG.
    ASSERT_EQ(differences(*png, shown), "") << "the PNG and the stream disagree";

    const Screenshot page = screenshot("http://127.0.0.1:" + std::to_string(httpPort_) + "/", "browser_page");
    ASSERT_TRUE(page.ok) << page.output;
    const RgbPicture& shot = page.picture;

    // The screen area is the glass around the dots, in its own colour.
    constexpr int kTolerance = 6;
    // The box starts inside out, so the first matching pixel sets all four sides. Without a match
    // right stays below left, which the assertion after the loop catches.
    int left = int(shot.width), right = -1, top = int(shot.height), bottom = -1;
    for (unsigned y = 0; y < shot.height; ++y)
        for (unsigned x = 0; x < shot.width; ++x)
            if (near(shot.at(x, y), sim::display::kLcdBackground, kTolerance)) {
                left = std::min(left, int(x));
                right = std::max(right, int(x));
                top = std::min(top, int(y));
                bottom = std::max(bottom, int(y));
            }
    const std::string where = " (screenshot: " + (fs::path(VIEW_OUT_DIR) / "browser_page.png").string() + ")";
    ASSERT_GE(right, left) << "no LCD glass on the page" << where;
    constexpr int kGlass = sim::view::kGlassMargin;
    // Screenshot pixels per dot, from the glass width including its margin on both sides. If the
    // margin were 4 dots, a box 744 pixels wide would give 744 / 248 = 3.
    const double scale = double(right - left + 1) / (kWidth + 2 * kGlass);
    ASSERT_GE(scale, 2.0) << "the screen was not scaled up to the window" << where;
    // The height must give the same scale as the width, within 0.1.
    EXPECT_NEAR(double(bottom - top + 1) / (kHeight + 2 * kGlass), scale, 0.1) << "the screen is distorted" << where;

    // Each dot's centre, light or dark by whichever LCD colour it is nearer;
    // the cursor's cells may be in either phase of a blink.
    int count = 0;
    std::string first;
    for (int row = 0; row < kHeight; ++row) {
        for (int x = 0; x < kWidth; ++x) {
            if (shown.isCursorCell(x, row)) continue;
            // Adding 0.5 aims at the middle of the dot, away from edges that scaling may blend. At
            // scale 3 with a margin of 4, dot 0 is sampled 13 pixels in from the left: 4.5 * 3 =
            // 13.5, cut to a whole pixel.
            const auto* rgb = shot.at(unsigned(left + (kGlass + x + 0.5) * scale),
                                      unsigned(top + (kGlass + row + 0.5) * scale));
            const bool dark = distance(rgb, sim::display::kLcdDarkDot) < distance(rgb, sim::display::kLcdLightDot);
            if (dark != darkAt(*png, x, row) && count++ < 5)
                first += " (" + std::to_string(x) + "," + std::to_string(row) + ")";
        }
    }
    EXPECT_EQ(count, 0) << "dots differ from the PNG, first at (x,row)" << first << where;
}

// args are added to an otherwise valid command line; status is the expected exit status and says a
// part of the expected output.
struct BadOption {
    std::vector<std::string> args;
    int status;
    std::string says;
};

TEST_F(KelvoDisplayView, BadOrTakenHttpAddressIsAClearError) {
    // The suite's own display still holds this port, so a second one cannot bind it.
    const std::string taken = "127.0.0.1:" + std::to_string(httpPort_);
    // Status 2 goes with an option that cannot be parsed, status 1 with a well-formed address that
    // cannot be used.
    const BadOption cases[] = {
        {{"--http", "localhost:http"}, 2, "--http: expected [HOST:]PORT"},
        {{"--http"}, 2, "--http: needs [HOST:]PORT"},
        {{"--http", taken}, 1, "cannot listen on " + taken},
        {{"--http", "no-such-host.invalid:8080"}, 1, "cannot resolve no-such-host.invalid"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {KELVO_DISPLAY_BIN, "--listen", "127.0.0.1:0"};
        // Added at the end, so that the bare "--http" case has no value after it.
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto run = view_test::runToEnd(argv, kLimit);
        EXPECT_EQ(run.status, c.status) << c.args.back() << ": " << run.output;
        EXPECT_THAT(run.output, HasSubstr(c.says)) << c.args.back();
    }
}

// The built-in display of the console, as ZADEVAZAD_VIEW asks.
TEST(ConsoleLiveView, ServesTheBuiltInDisplayAfterF7) {
    std::string error;
    const auto want = view_test::readPngFile(fs::path(SCREENS_FIXTURE_DIR) / "graphics_page.png", &error);
    ASSERT_TRUE(want) << error;
    // The port must be known before the console starts, because it is polled while the program
    // runs; port 0 would reveal the number only in its output.
    const int port = freePort();
    // Runs on its own thread because runProgram returns only with the finished run, while the view
    // can be fetched only during it.
    auto console = std::async(std::launch::async, [port] {
        return console_test::runProgram({"COM1"}, {"LC_ALL=C", "ZADEVAZAD_VIEW=127.0.0.1:" + std::to_string(port)},
                                        kF7, 30s, 4s);
    });
    bool same = false;
    std::string lastDifference = "the view never answered";
    // A failed fetch or a differing picture is not final: the console may still be starting or
    // drawing the page. The loop ends at the first match, and lastDifference keeps the latest
    // mismatch for the message.
    for (auto end = std::chrono::steady_clock::now() + 4s; !same && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(100ms);
        const Fetched png = fetch(port, "/screen.png");
        if (png.status != 200) continue;
        const auto got = view_test::decodePng(png.body, &error);
        if (!got) continue;
        int differ = 0;
        for (int row = 0; row < kHeight; ++row)
            for (int x = 0; x < kWidth; ++x) differ += darkAt(*got, x, row) != darkAt(*want, x, row);
        same = differ == 0;
        lastDifference = std::to_string(differ) + " pixels differ from the reviewed graphics page";
    }
    // Waits for the console to end; its exit status and error text exist only then.
    const auto run = console.get();
    EXPECT_TRUE(same) << lastDifference;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("COM1: the built-in KELVO display emulator, live at http://127.0.0.1:" +
                                   std::to_string(port) + "/"));
}

// A view on a wildcard address is open to every network the machine is on:
// both programs say so where they name it, and which address to open here.
TEST(LiveViewOnEveryNetwork, IsSaidPlainlyWhereTheAddressIsNamed) {
    view_test::Child display({KELVO_DISPLAY_BIN, "--listen", "127.0.0.1:0", "--http", "0.0.0.0:0"});
    const std::string line = display.lineContaining("live at", kLimit);
    // The port is chosen by the system, so the expected text stops at the colon before it.
    EXPECT_THAT(line, HasSubstr("live at http://0.0.0.0:"));
    EXPECT_THAT(line, HasSubstr("(reachable from other machines, on every network this one is on; "
                                "on this machine open http://127.0.0.1:"));

    // The same for IPv6: the wildcard [::] must be paired with the loopback address [::1], not
    // with 127.0.0.1.
    const auto run = console_test::runProgram({"COM1"}, {"LC_ALL=C", "ZADEVAZAD_VIEW=[::]:0"}, "", 30s, 2s);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("COM1: the built-in KELVO display emulator, live at http://[::]:"));
    EXPECT_THAT(run.err, HasSubstr("(reachable from other machines, on every network this one is on; "
                                   "on this machine open http://[::1]:"));
}

// A port that is taken is only found when the view binds: the console
// says so and goes on.  (An address that is not understood stops the
// console at its start, with the other settings.)
TEST(ConsoleLiveView, APortInUseIsReportedAndTheConsoleGoesOn) {
    // Lives to the end of the test, so the port stays occupied for the console's whole run.
    TakenPort taken;
    for (const std::string& setting : std::vector<std::string>{"127.0.0.1:" + std::to_string(taken.port())}) {
        const fs::path picture = fs::path(VIEW_OUT_DIR) / "bad_setting_screen.png";
        // With any older picture gone, finding the file afterwards proves that this run's display
        // drew it, even without a live view.
        fs::remove(picture);
        const auto run = console_test::runProgram(
            {"COM1"}, {"LC_ALL=C", "ZADEVAZAD_VIEW=" + setting, "ZADEVAZAD_SCREEN=" + picture.string()}, kF7, 30s);
        EXPECT_EQ(run.status, 0) << setting << ": " << run.err;
        // The start and end of the message are checked separately, which leaves the wording of the
        // reason between them open.
        EXPECT_THAT(run.err, HasSubstr("ZADEVAZAD_VIEW: ")) << setting;
        EXPECT_THAT(run.err, HasSubstr("; no live view")) << setting;
        EXPECT_TRUE(fs::exists(picture)) << setting << ": the display stopped drawing";
    }
}

}  // namespace
