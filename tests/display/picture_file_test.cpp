// Where a picture may be kept: a table of paths of every kind, each checked
// for what the writer does to it and what it leaves behind.
#include "sim/display/picture_file.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace sim::display {
namespace {

namespace fs = std::filesystem;

// Runs each kind of path through pictureFileProblem() and replacePictureFile() and holds both to
// the outcome in the case table. The fixture sets up a fresh folder with a target path and a
// victim file, whose text shows whether a write went astray. A case's make puts something at the
// path, or changes the path itself, so it must run before path is used; its check then looks at
// what remains.
constexpr char kPngSignature[] = "\x89PNG";
constexpr char kVictimText[] = "keep me";

// A file that cannot be opened reads as empty, so isPng() is false for it.
std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// rfind() from position 0 can match only at the start, which makes this a prefix test.
bool isPng(const fs::path& p) { return contents(p).rfind(kPngSignature, 0) == 0; }

// The stream is a temporary, closed at the end of the statement, so the text is on file when the
// function returns.
void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class PictureFile : public ::testing::Test {
public:
    void SetUp() override {
        // Fixed so that the permissions expected of a new file do not depend on the user's own
        // umask.
        savedUmask = ::umask(022);
        // The process id keeps test processes running side by side out of each other's folder.
        dir = fs::temp_directory_path() / ("picture-file-" + std::to_string(getpid()));
        // Clears what a run that was broken off may have left under the same process id.
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = dir / "screen.png";
        victim = dir / "victim.txt";
        writeText(victim, kVictimText);
        fb.set(3, 4, true);
    }
    void TearDown() override {
        // Only the socket case opens one. Closing it does not remove its name from the folder;
        // remove_all() does that.
        if (socketFd >= 0) ::close(socketFd);
        fs::remove_all(dir);
        ::umask(savedUmask);
    }

    // The folder holds only what the case made: no temporary is left over.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            // The ".tmp" name is let through because one case plants a link there itself.
            if (name != "screen.png" && name != "victim.txt" && name != "screen.png.tmp" && name != "fifo")
                names.push_back(name);
        }
        return names;
    }

    mode_t savedUmask = 0;
    fs::path dir, path, victim;
    int socketFd = -1;
    Framebuffer fb;
};

enum class Outcome { Written, Refused };

struct PathCase {
    const char* name;
    // Makes the case at `path`; false when this machine cannot (a device
    // node needs the right to make one).
    std::function<bool(PictureFile&)> make;
    Outcome outcome;
    // What must hold afterwards, besides the outcome.
    std::function<void(PictureFile&)> check;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of its raw bytes.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// Has the signature of PathCase::check, so the table can name it directly.
void victimUntouched(PictureFile& t) { EXPECT_EQ(contents(t.victim), kVictimText); }

const PathCase kCases[] = {
    {"NewFile", [](PictureFile&) { return true; }, Outcome::Written,
     [](PictureFile& t) {
         // lstat() does not follow links, so the mode is that of the entry at the path itself.
         struct stat st {};
         ASSERT_EQ(::lstat(t.path.c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0644u) << "mode 0666 less the umask 022";
     }},
    {"RegularFileIsReplaced", [](PictureFile& t) { writeText(t.path, "old picture"); return true; }, Outcome::Written,
     nullptr},
    {"SymlinkToAFileReplacesTheFileAndKeepsTheLink",
     [](PictureFile& t) { fs::create_symlink(t.victim, t.path); return true; }, Outcome::Written,
     [](PictureFile& t) {
         // The picture must go through the link into its target, so here the victim's text is
         // meant to be lost.
         EXPECT_TRUE(fs::is_symlink(t.path));
         EXPECT_TRUE(isPng(t.victim));
     }},
    {"PlantedSymlinkAtTheOldTemporaryName",
     [](PictureFile& t) { fs::create_symlink(t.victim, t.path.string() + ".tmp"); return true; }, Outcome::Written,
     victimUntouched},
    {"Fifo", [](PictureFile& t) { return ::mkfifo(t.path.c_str(), 0600) == 0; }, Outcome::Refused,
     [](PictureFile& t) { EXPECT_TRUE(fs::is_fifo(t.path)); }},
    {"CharacterDevice",
     [](PictureFile& t) { return ::mknod(t.path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }, Outcome::Refused,
     [](PictureFile& t) { EXPECT_TRUE(fs::is_character_file(t.path)); }},
    {"Socket",
     [](PictureFile& t) {
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // With >= one byte stays free for the terminating zero that strcpy() writes.
         if (t.path.string().size() >= sizeof address.sun_path) return false;
         std::strcpy(address.sun_path, t.path.c_str());
         // Kept in the fixture so that TearDown() closes it even if bind() fails.
         t.socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         // bind() is what creates the socket's entry in the folder.
         return ::bind(t.socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
     },
     Outcome::Refused, [](PictureFile& t) { EXPECT_TRUE(fs::is_socket(t.path)); }},
    {"Folder", [](PictureFile& t) { return fs::create_directory(t.path); }, Outcome::Refused,
     [](PictureFile& t) { EXPECT_TRUE(fs::is_directory(t.path)); }},
    {"SymlinkToAFifo",
     [](PictureFile& t) {
         const fs::path fifo = t.dir / "fifo";
         // A link may point to a name that does not exist yet, so it can be made before the fifo.
         fs::create_symlink(fifo, t.path);
         return ::mkfifo(fifo.c_str(), 0600) == 0;
     },
     Outcome::Refused,
     [](PictureFile& t) {
         EXPECT_TRUE(fs::is_symlink(t.path));
         EXPECT_TRUE(fs::is_fifo(t.dir / "fifo"));
     }},
    {"SymlinkToNothing", [](PictureFile& t) { fs::create_symlink(t.dir / "gone" / "x", t.path); return true; },
     Outcome::Refused, [](PictureFile& t) { EXPECT_TRUE(fs::is_symlink(t.path)); }},
    {"MissingFolder", [](PictureFile& t) { t.path = t.dir / "missing" / "screen.png"; return true; },
     Outcome::Refused, [](PictureFile& t) { EXPECT_FALSE(fs::exists(t.dir / "missing")); }},
};

class PicturePaths : public PictureFile, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PicturePaths, AreWrittenOnlyWhereNothingIsHarmed) {
    const PathCase& c = GetParam();
    if (!c.make(*this)) GTEST_SKIP() << "cannot make this kind of file here: " << std::strerror(errno);

    // Asked before the write, so that it judges the path as the case made it.
    const auto problem = pictureFileProblem(path.string());
    std::string error;
    const bool written = replacePictureFile(fb, path.string(), {}, &error);
    if (c.outcome == Outcome::Written) {
        EXPECT_FALSE(problem) << *problem;
        EXPECT_TRUE(written) << error;
        EXPECT_TRUE(isPng(path));
    } else {
        // ASSERT and not EXPECT, because the next line reads the message.
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find(path.string()), std::string::npos) << "names the path: " << *problem;
        EXPECT_FALSE(written);
        EXPECT_FALSE(error.empty());
    }
    if (c.check) c.check(*this);
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "a temporary file was left behind";
    // Limited to refusals, since a written case may replace the victim through its link.
    if (c.outcome == Outcome::Refused) victimUntouched(*this);
}

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, PicturePaths, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sim::display
