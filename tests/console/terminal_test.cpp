// The built program on a terminal of its own, as a shell with job control
// runs it: its terminal's modes across stops, continues and every way out,
// and pasted text on the line.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/console/on_terminal.h"
#include "tests/console/program_runner.h"

namespace console_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kNoLine = {"LC_ALL=C.UTF-8", "ZADEVAZAD_COM1=null"};

// A way to end the program, and the status it ends with.
struct Way {
    const char* what;
    std::function<void(OnTerminal&)> end;
    int status;
};
const Way kByF10{"F10", [](OnTerminal& t) { t.type("\033[21~"); }, 0};
const Way kBySigterm{"SIGTERM", [](OnTerminal& t) { t.signal(SIGTERM); }, 128 + SIGTERM};

TEST(Terminal, StopRestoresTheModeAndContinueSetsItAgain) {
    OnTerminal t(kNoLine);
    ASSERT_TRUE(t.until([&] { return t.raw() && t.lastPasteSwitchIs(kPasteOn); })) << t.shown();

    t.signal(SIGTSTP);
    ASSERT_TRUE(t.until([&] { return t.stopped(); })) << "a stop signal must stop the program";
    t.expectOriginalMode("while stopped");
    EXPECT_TRUE(t.until([&] { return t.lastPasteSwitchIs(kPasteOff); })) << t.shown();

    t.signal(SIGCONT);
    ASSERT_TRUE(t.until([&] { return t.raw() && t.lastPasteSwitchIs(kPasteOn); })) << "raw mode after the continue";
    const size_t before = t.shownSize();
    t.type("\033OP");  // F1: the help, and no echo of the sequence
    ASSERT_TRUE(t.until([&] { return t.shown(before).find("F10: Programmende") != std::string::npos; }));
    EXPECT_EQ(t.shown(before).find("OP"), std::string::npos) << t.shown(before);

    t.signal(SIGQUIT);
    EXPECT_EQ(t.status(), 128 + SIGQUIT);
    t.expectOriginalMode("after SIGQUIT");
    EXPECT_TRUE(t.until([&] { return t.lastPasteSwitchIs(kPasteOff); }));
}

// Every way out gives the terminal back as it was, bracketed paste off, and
// ends the program within a second.
TEST(Terminal, EveryWayOutRestoresTheTerminal) {
    const std::vector<Way> ways = {
        kByF10,
        {"SIGINT", [](OnTerminal& t) { t.signal(SIGINT); }, 128 + SIGINT},
        kBySigterm,
        {"SIGHUP", [](OnTerminal& t) { t.signal(SIGHUP); }, 128 + SIGHUP},
        {"SIGQUIT", [](OnTerminal& t) { t.signal(SIGQUIT); }, 128 + SIGQUIT},
        {"SIGQUIT while stopped",
         [](OnTerminal& t) {
             t.signal(SIGTSTP);
             ASSERT_TRUE(t.until([&] { return t.stopped(); }));
             t.signal(SIGQUIT);  // pending until the continue
             t.signal(SIGCONT);
         },
         128 + SIGQUIT},
    };
    for (const Way& way : ways) {
        DisplayPeer peer;
        OnTerminal t({"LC_ALL=C.UTF-8", "ZADEVAZAD_COM1=tcp:127.0.0.1:" + std::to_string(peer.port())});
        ASSERT_TRUE(t.until([&] { return t.raw(); })) << way.what;
        way.end(t);
        const auto asked = Clock::now();
        EXPECT_EQ(t.status(), way.status) << way.what;
        EXPECT_LT(Clock::now() - asked, 1s) << way.what;
        t.expectOriginalMode(way.what);
        EXPECT_TRUE(t.until([&] { return t.lastPasteSwitchIs(kPasteOff); })) << way.what << ": " << t.shown();
    }
}

// A program blocked writing to a terminal that nobody reads never comes to
// its break point: a signal ends it all the same, within a second, and the
// terminal gets its mode back although its output is stuck.
TEST(Terminal, SignalEndsAProgramStuckOnItsOutput) {
    OnTerminal t(kNoLine);
    ASSERT_TRUE(t.until([&] { return t.raw(); }));
    constexpr size_t kHelps = 1000;  // F1: the help, more than 300 bytes each
    std::string helps;
    for (size_t i = 0; i < kHelps; ++i) helps += "\033OP";
    t.type(helps);
    std::this_thread::sleep_for(500ms);  // not read: the program's write blocks
    t.signal(SIGTERM);
    const auto asked = Clock::now();
    t.expectOriginalModeWithin(1s, "while the output is stuck");
    EXPECT_EQ(t.status(), 128 + SIGTERM);
    EXPECT_LT(Clock::now() - asked, 1s) << "the exit took longer than a second after the signal";
    EXPECT_LT(t.shown().size(), kHelps * 300) << "the program's output was never stuck: the test shows nothing";
}

// A terminal of a locale that is not UTF-8 gets the program's texts and the
// display's answer without a raw byte 0x80-0x9F, which such a terminal would
// take for control codes (0x9B is CSI).
TEST(Terminal, EightBitLocaleGetsTheHarmlessForm) {
    DisplayPeer peer([](const std::string& got) {
        return got.size() >= 3 && got.compare(got.size() - 3, 3, "\x1b?V") == 0 ? std::string("\x1b?V1.\x9B" "2J\x1b\x81\x8E;")
                                                                              : std::string();
    });
    OnTerminal t({"LC_ALL=C", "ZADEVAZAD_COM1=tcp:127.0.0.1:" + std::to_string(peer.port())});
    ASSERT_TRUE(t.until([&] { return t.raw(); }));
    t.type("\033[15~");  // F5: the firmware version
    EXPECT_TRUE(t.until([&] { return t.shown().find("Version: 1.\\x9B2J^[ueAe;") != std::string::npos; })) << t.shown();
    EXPECT_NE(t.shown().find("Serielle Testkonsole fuer das KELVO-Display"), std::string::npos) << t.shown();
    for (char c : t.shown()) EXPECT_FALSE(static_cast<uint8_t>(c) >= 0x80 && static_cast<uint8_t>(c) <= 0x9F) << "raw C1 byte";
    t.type("\033[21~");
    EXPECT_EQ(t.status(), 0);
}

// Pasted display commands reach the line as the bytes they are, typed keys
// around them as keys.
TEST(Terminal, PastedCommandsGoOutAsText) {
    DisplayPeer peer;
    OnTerminal t({"LC_ALL=C.UTF-8", "ZADEVAZAD_COM1=tcp:127.0.0.1:" + std::to_string(peer.port())});
    ASSERT_TRUE(t.until([&] { return t.raw(); }));
    t.type("\033[200~\033TH\033GP10,20;gr\xC3\xBC\xC3\x9F\n\033[201~x");
    const std::string expected = "\x1b!C1;\x1bTH\x1bGP10,20;gr\x81\xE1\rx";
    EXPECT_TRUE(peer.waitFor(expected.size(), 10s));
    EXPECT_EQ(peer.received(), expected);
    t.type("\033[21~");
    EXPECT_EQ(t.status(), 0);
}

// A paste far larger than the console keeps, then F10: the rest of the paste
// is refused with one notice, F10 breaks off what waits and ends the program
// at once, and nothing of the paste is left for the shell.
TEST(Terminal, LargePasteThenF10EndsAtOnceAndLeavesTheShellNothing) {
    DisplayPeer peer;
    OnTerminal t({"LC_ALL=C.UTF-8", "ZADEVAZAD_COM1=tcp:127.0.0.1:" + std::to_string(peer.port())});
    ASSERT_TRUE(t.until([&] { return t.raw() && t.lastPasteSwitchIs(kPasteOn); }));
    std::string paste = "\033[200~";
    while (paste.size() < 1000000) paste += "\033GT0,0;Zeile\n";
    paste += "\033[201~";
    t.type(paste);  // returns once the console has read it all
    t.type("\033[21~");  // F10
    const auto asked = Clock::now();
    EXPECT_EQ(t.status(), 0);
    EXPECT_LT(Clock::now() - asked, 1s) << "F10 waited behind the paste";
    t.expectOriginalMode("after the paste");
    const std::string shown = t.shown();
    const std::string refused = "paste longer than 65536 bytes: the rest of it is not sent";
    EXPECT_NE(shown.find(refused), std::string::npos) << shown.substr(shown.size() > 2000 ? shown.size() - 2000 : 0);
    EXPECT_EQ(shown.find(refused), shown.rfind(refused)) << "one notice for the paste";
    EXPECT_NE(shown.find("paste broken off by a key"), std::string::npos);
    EXPECT_EQ(t.inputLeftForTheShell(), 0u);
    EXPECT_LT(peer.received().size(), 65536u + 100) << "more than the bound went out";
}

// Typed input that the console has not read when it ends (it reads ahead only
// so far) is discarded: the shell would run it.
TEST(Terminal, InputLeftUnreadIsDiscardedAtTheEnd) {
    OnTerminal t({"LC_ALL=C.UTF-8", "ZADEVAZAD_COM1=null"});
    ASSERT_TRUE(t.until([&] { return t.raw(); }));
    std::string typed(200000, 'a');
    typed += "\recho left over\r";
    const size_t took = t.typeWhatFits(typed);
    ASSERT_LT(took, typed.size()) << "the console read everything: nothing would be left unread";
    t.signal(SIGTERM);
    EXPECT_EQ(t.status(), 128 + SIGTERM);
    EXPECT_EQ(t.inputLeftForTheShell(), 0u);
}

// The TCP ports that process `pid` listens on.
std::vector<int> listeningPorts(pid_t pid) {
    std::vector<std::string> sockets;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = ::opendir(fds.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            char target[64] = {};
            if (::readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1) > 0 &&
                std::strncmp(target, "socket:[", 8) == 0)
                sockets.emplace_back(target + 8, std::strlen(target + 8) - 1);
        }
        ::closedir(dir);
    }
    std::vector<int> ports;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state != "0A") continue;  // LISTEN
            if (std::find(sockets.begin(), sockets.end(), inode) == sockets.end()) continue;
            ports.push_back(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
        }
    }
    return ports;
}

// The status line of a GET of `path` from 127.0.0.1:`port`.
std::string fetchStatusLine(int port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nConnection: close\r\n\r\n";
        (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        while (got.find("\r\n") == std::string::npos && ::poll(&p, 1, 5000) > 0) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return got.substr(0, got.find("\r\n"));
}

// Somebody at a terminal gets the display's screen live in a browser from
// the first key: the line that names the far end gives the address, and
// the page is there.  ZADEVAZAD_VIEW=off has none.
TEST(Terminal, AnInteractiveConsoleShowsTheDisplayLiveUnlessTurnedOff) {
    {
        OnTerminal t({"LC_ALL=C.UTF-8"});
        const std::string live = "COM1: the built-in KELVO display emulator, live at http://127.0.0.1:";
        ASSERT_TRUE(t.until([&] { return t.shown().find(live) != std::string::npos; })) << t.shown();
        const int port = std::atoi(t.shown().c_str() + t.shown().find(live) + live.size());
        EXPECT_EQ(listeningPorts(t.pid()), std::vector<int>{port});
        EXPECT_EQ(fetchStatusLine(port, "/"), "HTTP/1.1 200 OK");
        t.type("\033[21~");
        EXPECT_EQ(t.status(), 0);
    }
    {
        OnTerminal t({"LC_ALL=C.UTF-8", "ZADEVAZAD_VIEW=off"});
        ASSERT_TRUE(t.until([&] { return t.shown().find("COM1: the built-in KELVO display emulator") != std::string::npos; }));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(t.shown().find("live at"), std::string::npos) << t.shown();
        EXPECT_TRUE(listeningPorts(t.pid()).empty());
        t.type("\033[21~");
        EXPECT_EQ(t.status(), 0);
    }
}

// A console whose input is not a terminal (a script) starts no listener
// unless asked.
TEST(Terminal, APipedConsoleStartsNoListener) {
    int in[2], err[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(err[1], 1);
        ::dup2(err[1], 2);
        ::unsetenv("ZADEVAZAD_VIEW");
        ::setenv("LC_ALL", "C.UTF-8", 1);
        ::execl(ZADEVAZAD_BIN, ZADEVAZAD_BIN, "COM1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(err[1]);
    std::string said;
    const auto end = Clock::now() + 10s;
    pollfd p{err[0], POLLIN, 0};
    while (said.find("COM1: ") == std::string::npos && Clock::now() < end && ::poll(&p, 1, 100) >= 0) {
        char buf[4096];
        if (p.revents & POLLIN) {
            const ssize_t n = ::read(err[0], buf, sizeof buf);
            if (n <= 0) break;
            said.append(buf, static_cast<size_t>(n));
        }
    }
    EXPECT_NE(said.find("COM1: the built-in KELVO display emulator\n"), std::string::npos) << said;
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(listeningPorts(pid).empty());
    ::close(in[1]);  // the end of the input ends the run
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(err[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A client of the live view that sends its request one byte a second, as a
// stalled or hostile browser may.
class SlowViewClient {
public:
    explicit SlowViewClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        thread_ = std::thread([this] {
            const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            for (char c : request) {
                if (stop_.load()) return;
                (void)!::send(fd_, &c, 1, MSG_NOSIGNAL);
                for (int i = 0; i < 10 && !stop_.load(); ++i) std::this_thread::sleep_for(100ms);
            }
        });
    }
    ~SlowViewClient() {
        stop_.store(true);
        thread_.join();
        ::close(fd_);
    }
    bool connected() const { return connected_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A trace path that no file can be written at (a FIFO nobody reads) and a
// live-view client that sends a byte a second hold up neither the line nor
// the end: F5 is answered by the built-in display, and F10 or a signal end
// the console within a second with the terminal given back.
TEST(Terminal, StuckTraceAndSlowViewClientHoldUpNeitherTheLineNorTheEnd) {
    const std::string fifo = ::testing::TempDir() + "trace-fifo-" + std::to_string(::getpid());
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<Way> ways = {kByF10, kBySigterm};
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        OnTerminal t({"LC_ALL=C.UTF-8", "ZADEVAZAD_TRACE=" + fifo, "ZADEVAZAD_VIEW=127.0.0.1:0"});
        ASSERT_TRUE(t.until([&] { return t.raw(); }));
        const std::string live = "live at http://127.0.0.1:";
        ASSERT_TRUE(t.until([&] { return t.shown().find(live) != std::string::npos; })) << t.shown();
        const int viewPort = std::atoi(t.shown().c_str() + t.shown().find(live) + live.size());
        SlowViewClient slow(viewPort);
        ASSERT_TRUE(slow.connected());
        std::this_thread::sleep_for(1500ms);  // the client well into its request
        const size_t before = t.shownSize();
        t.type("\033[15~");  // F5
        EXPECT_TRUE(t.until([&] { return t.shown(before).find("KELVO Firmware Version: KELVO-EMU 1.0") != std::string::npos; }))
            << t.shown(before);
        way.end(t);
        const auto asked = Clock::now();
        EXPECT_EQ(t.status(), way.status);
        EXPECT_LT(Clock::now() - asked, 1s);
        t.expectOriginalMode(way.what);
    }
    ::unlink(fifo.c_str());
}

}  // namespace
}  // namespace console_test
