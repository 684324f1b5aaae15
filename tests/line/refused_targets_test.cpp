// Paths a user may name for the trace, the picture or a report that lead to
// no file for them: kernel pseudo-files, where a write is an order to the
// kernel (/proc/self/comm renames the process), and the program's own
// standard input, output or error, which a write would overwrite under the
// program.  Both kinds of writer (a log: the trace and kelvo-check's
// reports; a picture: ZADEVAZAD_SCREEN and kelvo-display --png) refuse them
// before anything is opened for writing, naming the path and why; the
// programs say so and go on as for any other refused path.
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "sim/display/picture_file.h"
#include "base/user_path.h"
#include "tests/console/program_runner.h"
#include "tests/line/pty_fixture.h"

namespace sim::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string processName() { return contents("/proc/self/comm"); }

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

constexpr std::array<const char*, 3> kStreamFiles = {"in.txt", "out.txt", "err.txt"};

// The test's own standard input, output and error on files of a folder of
// their own while it lives, and a pipe beside them.  Watches the three
// files for any write, so that a file opened for writing shows even when
// nothing was written to it.  Nothing may be asserted while it lives: a
// failure's text would go to the file.
class StreamsOnFiles {
public:
    explicit StreamsOnFiles(const fs::path& folder) : folder_(folder) {
        std::fflush(nullptr);
        for (int fd = 0; fd < 3; ++fd) {
            const fs::path file = folder / kStreamFiles[std::size_t(fd)];
            std::ofstream(file) << "the program's own " << kStreamFiles[std::size_t(fd)];
            saved_[std::size_t(fd)] = ::dup(fd);
            const int opened = ::open(file.c_str(), fd == 0 ? O_RDONLY : O_WRONLY | O_APPEND);
            ::dup2(opened, fd);
            ::close(opened);
        }
        if (::pipe2(pipe_, O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
        watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        for (const char* name : kStreamFiles)
            ::inotify_add_watch(watch_, (folder / name).c_str(), IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB);
    }
    ~StreamsOnFiles() {
        restore();
        for (int fd : pipe_) ::close(fd);
    }

    int pipeReadEnd() const { return pipe_[0]; }

    // Gives the test its streams back; whether one of the files was opened
    // for writing, written or changed meanwhile.
    bool restore() {
        if (restored_) return touched_;
        restored_ = true;
        char events[4096];
        touched_ = ::read(watch_, events, sizeof events) > 0;
        ::close(watch_);
        std::fflush(nullptr);
        for (int fd = 0; fd < 3; ++fd) {
            ::dup2(saved_[std::size_t(fd)], fd);
            ::close(saved_[std::size_t(fd)]);
        }
        return touched_;
    }

private:
    fs::path folder_;
    std::array<int, 3> saved_{};
    int pipe_[2] = {-1, -1};
    int watch_ = -1;
    bool restored_ = false, touched_ = false;
};

struct Scene {
    fs::path folder;
    const StreamsOnFiles& streams;

    std::string linkTo(const std::string& target) const {
        const fs::path link = folder / "mine";
        fs::create_symlink(target, link);
        return link;
    }
};

struct Target {
    const char* name;
    std::function<std::string(const Scene&)> path;
    const char* why;  // in the refusal
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

const Target kTargets[] = {
    {"ProcessName", [](const Scene&) { return "/proc/self/comm"; }, "is on procfs, a kernel pseudo-file system"},
    {"ProcessMemory", [](const Scene&) { return "/proc/self/mem"; }, "is on procfs"},
    {"NewNameInProc", [](const Scene&) { return "/proc/self/zadevazad.log"; }, "is on procfs"},
    {"PipeThroughProc",
     [](const Scene& s) { return "/proc/self/fd/" + std::to_string(s.streams.pipeReadEnd()); }, "is on procfs"},
    {"SysfsAttribute", [](const Scene&) { return "/sys/kernel/uevent_seqnum"; }, "is on sysfs"},
    {"NewNameInSysfs", [](const Scene&) { return "/sys/kernel/zadevazad.log"; }, "is on sysfs"},
    {"OwnLinkToProc", [](const Scene& s) { return s.linkTo("/proc/self/comm"); }, "is on procfs"},
    {"DevStdin", [](const Scene&) { return "/dev/stdin"; }, "is this program's own standard input"},
    {"DevStdout", [](const Scene&) { return "/dev/stdout"; }, "is this program's own standard output"},
    {"DevStderr", [](const Scene&) { return "/dev/stderr"; }, "is this program's own standard error"},
    {"StdoutThroughProc", [](const Scene&) { return "/proc/self/fd/1"; }, "is this program's own standard output"},
    {"StdoutByItsName", [](const Scene& s) { return (s.folder / "out.txt").string(); },
     "is this program's own standard output"},
    {"OwnLinkToDevStdout", [](const Scene& s) { return s.linkTo("/dev/stdout"); },
     "is this program's own standard output"},
};

enum class Writer { kLog, kPicture };

void PrintTo(Writer w, std::ostream* os) { *os << (w == Writer::kLog ? "log" : "picture"); }

// What a writer said of a path: its refusals, empty where it took it.
struct Said {
    std::vector<std::string> refusals;
    bool wrote = false;
};

Said writeTo(Writer writer, const std::string& path) {
    Said said;
    std::string error;
    if (writer == Writer::kLog) {
        const int fd = openUserLog(path, &error);
        said.wrote = fd >= 0;
        if (fd >= 0) ::close(fd);
        said.refusals.push_back(error);
        return said;
    }
    said.refusals.push_back(display::pictureFileProblem(path).value_or(""));
    display::Framebuffer fb;
    said.wrote = display::replacePictureFile(fb, path, {}, &error);
    said.refusals.push_back(error);
    return said;
}

class RefusedTargets : public ::testing::TestWithParam<std::tuple<Target, Writer>> {};

TEST_P(RefusedTargets, AreRefusedUntouchedWithTheReason) {
    const auto& [target, writer] = GetParam();
    TempDir dir;
    const std::string nameBefore = processName();
    std::string path;
    Said said;
    bool streamsTouched = false;
    std::vector<std::string> folderBefore, folderAfter;
    {
        StreamsOnFiles streams(dir.path);
        const Scene scene{dir.path, streams};
        path = target.path(scene);
        folderBefore = namesIn(dir.path);
        said = writeTo(writer, path);
        folderAfter = namesIn(dir.path);
        streamsTouched = streams.restore();
    }
    EXPECT_FALSE(said.wrote) << path;
    for (const std::string& refusal : said.refusals) {
        EXPECT_THAT(refusal, HasSubstr(path)) << "names the path";
        EXPECT_THAT(refusal, HasSubstr(target.why));
    }
    EXPECT_FALSE(streamsTouched) << "a standard stream's file was opened for writing";
    for (const char* name : kStreamFiles)
        EXPECT_EQ(contents(dir.path / name), std::string("the program's own ") + name);
    EXPECT_EQ(processName(), nameBefore);
    EXPECT_EQ(folderAfter, folderBefore) << "no temporary is left";
}

INSTANTIATE_TEST_SUITE_P(Writers, RefusedTargets,
                         ::testing::Combine(::testing::ValuesIn(kTargets),
                                            ::testing::Values(Writer::kLog, Writer::kPicture)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Writer::kLog ? "Log" : "Picture");
                         });

// What the rule still takes: a file of the user's own, new or there, and
// one reached through a link, also when a standard stream is another file
// in the same folder.
TEST(RefusedTargets, OrdinaryFilesBesideTheStreamsAreTaken) {
    TempDir dir;
    for (const Writer writer : {Writer::kLog, Writer::kPicture}) {
        const fs::path there = dir.path / "there.log";
        std::ofstream(there) << "old";
        std::vector<Said> said;
        {
            StreamsOnFiles streams(dir.path);
            said.push_back(writeTo(writer, (dir.path / "new.log").string()));
            said.push_back(writeTo(writer, there.string()));
            const Scene scene{dir.path, streams};
            said.push_back(writeTo(writer, scene.linkTo(there.string())));
        }
        for (const Said& s : said) {
            EXPECT_TRUE(s.wrote);
            for (const std::string& refusal : s.refusals) EXPECT_EQ(refusal, "");
        }
        fs::remove(dir.path / "mine");
    }
}

// The programs themselves, with standard output on a file and the path of
// that file (or of /proc) as the file to write: the run's own output is kept.
struct ProgramCase {
    const char* name;
    std::string program;
    std::vector<std::string> args, env;
    const char* said;  // on standard error
    int status;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

const ProgramCase kPrograms[] = {
    {"ConsoleTraceOnItsOutput", ZADEVAZAD_BIN, {"COM1"}, {"ZADEVAZAD_TRACE=/dev/stdout"},
     "ZADEVAZAD_TRACE: /dev/stdout leads to", 0},
    {"ConsoleScreenOnItsOutput", ZADEVAZAD_BIN, {"COM1"}, {"ZADEVAZAD_SCREEN=/dev/stdout"},
     "ZADEVAZAD_SCREEN: /dev/stdout leads to", 0},
    {"ConsoleTraceRenamingIt", ZADEVAZAD_BIN, {"COM1"}, {"ZADEVAZAD_TRACE=/proc/self/comm"},
     "ZADEVAZAD_TRACE: /proc/self/comm leads to", 0},
    {"DisplayPngOnItsOutput", KELVO_DISPLAY_BIN, {"--listen", "127.0.0.1:0", "--png", "/dev/stdout"}, {},
     "kelvo-display: --png: /dev/stdout leads to", 2},
    {"CheckJunitOnItsOutput", KELVO_CHECK_BIN, {"--junit", "/dev/stdout"}, {},
     "kelvo-check: --junit: /dev/stdout leads to", 2},
    {"CheckReportInProc", KELVO_CHECK_BIN, {"--report", "/proc/self/report"}, {},
     "kelvo-check: --report: /proc/self/report leads to", 2},
};

class ProgramsRefuse : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramsRefuse, AndKeepTheirOwnOutput) {
    const ProgramCase& c = GetParam();
    TempDir dir;
    const fs::path out = dir.path / "out.txt";
    std::ofstream(out) << "before\n";
    console_test::RunSpec how;
    how.program = c.program;
    how.args = c.args;
    how.env = c.env;
    how.env.push_back("LC_ALL=C");
    how.limit = 20s;
    how.outputFile = out;
    const console_test::RunResult run = console_test::runProgram(how);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.said));
    const std::string kept = contents(out);
    EXPECT_EQ(kept.rfind("before\n", 0), 0u) << "the output was emptied: " << kept;
    EXPECT_THAT(kept, Not(HasSubstr("# Line trace")));
    EXPECT_THAT(kept, Not(HasSubstr("PNG")));
    EXPECT_THAT(kept, Not(HasSubstr("<testsuite")));
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramsRefuse, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sim::test
