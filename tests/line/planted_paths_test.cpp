// Names planted by another local user in a shared sticky folder (such as
// /tmp), met by each file a user names: the screen's picture, the line
// trace and kelvo-display --png.  A link is followed only when it belongs to
// the user or the folder's owner; a FIFO or a device is never opened; the
// trace never empties a file that is not the user's alone.  Where a name is
// refused, the file it leads to keeps its bytes and its mode.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "sim/display/picture_file.h"
#include "sim/line/trace_log.h"
#include "tests/line/pty_fixture.h"
#include "tests/tools/kelvo_process.h"

namespace sim::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr uid_t kOtherUser = 65534;  // nobody
constexpr char kSecret[] = "root's own";
constexpr char kTheirs[] = "somebody else's";

// Of a regular file only: opening a FIFO would wait for a writer.
std::string contents(const fs::path& p) {
    if (!fs::is_regular_file(p)) return "(no regular file)";
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool isPng(const fs::path& p) { return contents(p).rfind("\x89PNG", 0) == 0; }

// A shared sticky folder with the name to be planted, and beside it a
// private folder with the file that a planted link aims at.
struct Planted {
    TempDir shared, own;
    fs::path name, victim, fifo;

    Planted() {
        ::chmod(shared.path.c_str(), 01777);
        name = shared.path / "screen";
        victim = own.path / "secret";
        fifo = own.path / "fifo";
        std::ofstream(victim) << kSecret;
        ::chmod(victim.c_str(), 0600);
        ::mkfifo(fifo.c_str(), 0600);
    }
    void linkTo(const fs::path& target, uid_t owner) const {
        ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0);
        ASSERT_EQ(::lchown(name.c_str(), owner, owner), 0);
    }
};

enum class Outcome { kWritten, kRefused };
enum class Where { kVictim, kName };  // where a write shows

struct PlantCase {
    const char* name;
    std::function<void(Planted&)> plant;
    Outcome picture, trace;  // --png as the picture
    Where where;
};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

const PlantCase kCases[] = {
    {"AnotherUsersLinkToAFile", [](Planted& p) { p.linkTo(p.victim, kOtherUser); }, Outcome::kRefused,
     Outcome::kRefused, Where::kVictim},
    {"AnotherUsersLinkToAFifo", [](Planted& p) { p.linkTo(p.fifo, kOtherUser); }, Outcome::kRefused,
     Outcome::kRefused, Where::kVictim},
    {"AnotherUsersFifo",
     [](Planted& p) {
         ASSERT_EQ(::mkfifo(p.name.c_str(), 0666), 0);
         ASSERT_EQ(::chown(p.name.c_str(), kOtherUser, kOtherUser), 0);
     },
     Outcome::kRefused, Outcome::kRefused, Where::kName},
    {"TheUsersOwnLink", [](Planted& p) { p.linkTo(p.victim, ::geteuid()); }, Outcome::kWritten, Outcome::kWritten,
     Where::kVictim},
    {"TheFolderOwnersLink",
     [](Planted& p) {
         ASSERT_EQ(::chown(p.shared.path.c_str(), kOtherUser, kOtherUser), 0);
         p.linkTo(p.victim, kOtherUser);
     },
     Outcome::kWritten, Outcome::kWritten, Where::kVictim},
    // The picture takes the name (the other file itself is left as it is);
    // the trace would empty the other user's file and does not.
    {"AnotherUsersFile",
     [](Planted& p) {
         std::ofstream(p.name) << kTheirs;
         ASSERT_EQ(::chown(p.name.c_str(), kOtherUser, kOtherUser), 0);
         ::chmod(p.name.c_str(), 0666);
     },
     Outcome::kWritten, Outcome::kRefused, Where::kName},
    // A second name for the user's own file, planted by another: the trace
    // would empty it under both names.
    {"AHardLinkToTheUsersFile", [](Planted& p) { ASSERT_EQ(::link(p.victim.c_str(), p.name.c_str()), 0); },
     Outcome::kWritten, Outcome::kRefused, Where::kName},
};

class PlantedPaths : public ::testing::TestWithParam<PlantCase> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "planting another user's names needs root (chown -h); skipped";
        GetParam().plant(planted);
        if (HasFatalFailure()) return;
        what = GetParam().where == Where::kVictim ? planted.victim : planted.name;
        before = contents(what);
        modeBefore = modeOf(what);
    }

    // A refused name leaves the file it leads to as it was; a written one
    // shows `written` there.
    void expect(Outcome outcome, const std::function<bool(const fs::path&)>& written) {
        if (outcome == Outcome::kRefused) {
            EXPECT_EQ(contents(what), before);
            EXPECT_EQ(modeOf(what), modeBefore);
        } else {
            EXPECT_TRUE(written(what)) << contents(what);
        }
        if (GetParam().where == Where::kName) {
            EXPECT_EQ(contents(planted.victim), kSecret) << "the user's own file is never touched";
            EXPECT_EQ(modeOf(planted.victim), 0600u);
        }
        EXPECT_TRUE(fs::is_fifo(planted.fifo));
    }

    Planted planted;
    fs::path what;
    std::string before;
    mode_t modeBefore = 0;
};

TEST_P(PlantedPaths, ThePicture) {
    const PlantCase& c = GetParam();
    display::Framebuffer fb;
    fb.set(1, 1, true);
    const auto problem = display::pictureFileProblem(planted.name.string());
    std::string error;
    const bool written = display::replacePictureFile(fb, planted.name.string(), {}, &error);
    EXPECT_EQ(written, c.picture == Outcome::kWritten) << error;
    EXPECT_EQ(!problem, c.picture == Outcome::kWritten) << problem.value_or("");
    if (problem) {
        EXPECT_THAT(*problem, HasSubstr(planted.name.string()));
    }
    expect(c.picture, isPng);
}

TEST_P(PlantedPaths, TheTrace) {
    const PlantCase& c = GetParam();
    ::testing::internal::CaptureStderr();
    {
        auto log = TraceLog::open(kTraceVariable, planted.name.string(), TraceClock::kLine);
        log->write("a record");
        EXPECT_TRUE(log->settle(std::chrono::steady_clock::now() + kPatience));
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.trace == Outcome::kRefused) {
        EXPECT_THAT(err, HasSubstr(kTraceVariable));
        EXPECT_THAT(err, HasSubstr("no trace is written"));
    } else {
        EXPECT_EQ(err, "");
    }
    expect(c.trace, [](const fs::path& p) {
        const std::string text = contents(p);
        return text.rfind("# Line trace", 0) == 0 && text.find("a record\n") != std::string::npos;
    });
}

TEST_P(PlantedPaths, KelvoDisplayPng) {
    const PlantCase& c = GetParam();
    kelvo_test::KelvoProcess tool({"--listen", "127.0.0.1:0", "--png", planted.name.string()},
                                  kelvo_test::KelvoProcess::Output::Pipes);
    if (c.picture == Outcome::kRefused) {
        const int status = tool.wait(std::chrono::seconds(5));
        ASSERT_TRUE(WIFEXITED(status)) << tool.output();
        EXPECT_NE(WEXITSTATUS(status), 0);
        EXPECT_TRUE(tool.waitFor("--png: " + planted.name.string(), std::chrono::seconds(1))) << tool.output();
    } else {
        ASSERT_GT(tool.listeningPort(), 0) << tool.output();
        const int status = tool.stop(SIGTERM);  // the picture is written at the end
        EXPECT_TRUE(WIFEXITED(status) || WIFSIGNALED(status)) << tool.output();
    }
    expect(c.picture, isPng);
}

INSTANTIATE_TEST_SUITE_P(Planted, PlantedPaths, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sim::test
