// Names planted by another local user, in a shared sticky folder (such as
// /tmp) and in a folder of that user's own (an operator running a tool with
// sudo in a bench user's folder), met by each file a user names: the
// screen's picture, the line trace, kelvo-display --png and kelvo-check's
// --junit and --report.  A link is followed only when it belongs to the user
// or root; a FIFO or a device is never opened; another user's file is never
// replaced, and the trace never empties a file that is not the user's
// alone (the picture and the reports replace the name, the other names keep
// what they had).  Where a name is refused, the file it leads to keeps its bytes and
// its mode.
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
#include "tests/base/captured_stderr.h"
#include "tests/check/check_process.h"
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

// Where another user can plant names: a folder that everyone may write to
// (sticky, as /tmp), or one of that user's own.
enum class Folder { kSharedSticky, kTheirOwn };

// The folder with the name to be planted, and beside it a private folder
// with the file that a planted link aims at.
struct Planted {
    TempDir shared, own;
    fs::path name, victim, fifo;

    Planted(Folder folder, const char* planted) {
        if (folder == Folder::kSharedSticky) {
            ::chmod(shared.path.c_str(), 01777);
        } else {
            ::chmod(shared.path.c_str(), 0755);
            if (::geteuid() == 0) {
                EXPECT_EQ(::chown(shared.path.c_str(), kOtherUser, kOtherUser), 0);
            }
        }
        name = shared.path / planted;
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
    // Owning the folder gives a user no say over where the run writes.
    {"TheFolderOwnersLink",
     [](Planted& p) {
         ASSERT_EQ(::chown(p.shared.path.c_str(), kOtherUser, kOtherUser), 0);
         p.linkTo(p.victim, kOtherUser);
     },
     Outcome::kRefused, Outcome::kRefused, Where::kVictim},
    {"AnotherUsersFile",
     [](Planted& p) {
         std::ofstream(p.name) << kTheirs;
         ASSERT_EQ(::chown(p.name.c_str(), kOtherUser, kOtherUser), 0);
         ::chmod(p.name.c_str(), 0666);
     },
     Outcome::kRefused, Outcome::kRefused, Where::kName},
    // A second name for the user's own file, planted by another: the trace
    // would empty it under both names.
    {"AHardLinkToTheUsersFile", [](Planted& p) { ASSERT_EQ(::link(p.victim.c_str(), p.name.c_str()), 0); },
     Outcome::kWritten, Outcome::kRefused, Where::kName},
};

class PlantedPaths : public ::testing::TestWithParam<std::tuple<Folder, PlantCase>> {
protected:
    explicit PlantedPaths(const char* plantedName = "screen")
        : planted(std::get<Folder>(GetParam()), plantedName) {}

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "planting another user's names needs root (chown -h); skipped";
        testCase().plant(planted);
        if (HasFatalFailure()) return;
        what = testCase().where == Where::kVictim ? planted.victim : planted.name;
        before = contents(what);
        modeBefore = modeOf(what);
    }

    static const PlantCase& testCase() { return std::get<PlantCase>(GetParam()); }

    // A refused name leaves the file it leads to as it was; a written one
    // shows `written` there.
    void expect(Outcome outcome, const std::function<bool(const fs::path&)>& written) {
        if (outcome == Outcome::kRefused) {
            EXPECT_EQ(contents(what), before);
            EXPECT_EQ(modeOf(what), modeBefore);
        } else {
            EXPECT_TRUE(written(what)) << contents(what);
        }
        if (testCase().where == Where::kName) {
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
    const PlantCase& c = testCase();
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
    const PlantCase& c = testCase();
    ::testing::internal::CaptureStderr();
    {
        auto log = TraceLog::open(kTraceVariable, planted.name.string(), TraceClock::kLine);
        log->write("a record");
        EXPECT_TRUE(log->settle(std::chrono::steady_clock::now() + kPatience));
    }
    const std::string err = sim::test::capturedStderr();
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
    const PlantCase& c = testCase();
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

// kelvo-check refuses a report path before it starts, and one it takes is
// written when the (short) check is over.
void expectCheckWrites(const std::vector<std::string>& writer, Outcome outcome, const fs::path& at) {
    std::vector<std::string> args = {"--only", "link"};
    args.insert(args.end(), writer.begin(), writer.end());
    const check_test::Finished run = check_test::runCheck(args, std::chrono::seconds(30));
    if (outcome == Outcome::kRefused) {
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_THAT(run.output, HasSubstr("kelvo-check: " + writer.front() + ": ")) << run.output;
    } else {
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(fs::is_regular_file(at)) << run.output;
    }
}

// The picture's rule is the reports' rule: each is written whole beside its
// target and put in its place.
TEST_P(PlantedPaths, KelvoCheckJunit) {
    expectCheckWrites({"--junit", planted.name.string()}, testCase().picture, what);
    expect(testCase().picture, [](const fs::path& p) { return contents(p).find("<testsuite") != std::string::npos; });
}

// The report folder holds its page under a fixed name: that is planted.
class PlantedReportPage : public PlantedPaths {
protected:
    PlantedReportPage() : PlantedPaths("index.html") {}
};

TEST_P(PlantedReportPage, KelvoCheckReport) {
    expectCheckWrites({"--report", planted.shared.path.string()}, testCase().picture, what);
    expect(testCase().picture, [](const fs::path& p) { return contents(p).find("<html") != std::string::npos; });
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Folder, PlantCase>>& info) {
    const char* folder = std::get<Folder>(info.param) == Folder::kSharedSticky ? "InASharedFolder_" : "InTheirFolder_";
    return folder + std::string(std::get<PlantCase>(info.param).name);
}

const auto kEveryPlant = ::testing::Combine(::testing::Values(Folder::kSharedSticky, Folder::kTheirOwn),
                                            ::testing::ValuesIn(kCases));
INSTANTIATE_TEST_SUITE_P(Planted, PlantedPaths, kEveryPlant, caseName);
INSTANTIATE_TEST_SUITE_P(Planted, PlantedReportPage, kEveryPlant, caseName);

}  // namespace
}  // namespace sim::test
