// A whole file put in place: all of the new contents or the old file as it
// was, and never anything left beside it.  (Every kind of path is met by the
// picture's tests, which write through this.)
#include "base/whole_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace sim {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;

// Stream buffer iterators take the bytes as they are, white space included. A file that cannot be
// opened gives an empty string, the same as an empty file.
std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class WholeFile : public ::testing::Test {
public:
    void SetUp() override {
        // The process id keeps test processes that run side by side apart; remove_all clears what
        // an earlier process with the same id may have left.
        dir = fs::temp_directory_path() / ("whole-file-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = dir / "record.json";
        // The unnamed stream is flushed and closed at the end of this statement, so the earlier
        // contents are on disk before a test begins.
        std::ofstream(path) << "the earlier run";
    }
    void TearDown() override { fs::remove_all(dir); }
    // Counts the directory's entries. After SetUp it is 1, and a temporary left beside record.json
    // would make it 2.
    std::size_t files() const {
        return std::size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }

    fs::path dir, path;
};

TEST_F(WholeFile, ReplacesTheFileWithAllOfTheNewContents) {
    std::string error;
    ASSERT_TRUE(replaceWholeFile(path, "a record", [](std::FILE* f, std::string*) {
        return std::fputs("{\"new\": true}\n", f) >= 0;
    }, &error)) << error;
    EXPECT_EQ(contents(path), "{\"new\": true}\n");
    EXPECT_EQ(files(), 1u);
}

TEST_F(WholeFile, AWriterThatFailsLeavesTheEarlierFileAndNoTemporary) {
    std::string error;
    EXPECT_FALSE(replaceWholeFile(path, "a record", [](std::FILE* f, std::string* why) {
        // Some output goes to the file before the writer gives up, so a replacement made from a
        // partial file would show in the contents.
        std::fputs("half of it", f);
        *why = "the disk is full";
        return false;
    }, &error));
    // The writer's reason comes last; the text put before it is left open.
    EXPECT_THAT(error, EndsWith("the disk is full"));
    EXPECT_EQ(contents(path), "the earlier run");
    EXPECT_EQ(files(), 1u);
}

TEST_F(WholeFile, ARefusalNamesWhatTheFileWasToBe) {
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto problem = wholeFileProblem(fifo, "a record");
    ASSERT_TRUE(problem);
    EXPECT_THAT(*problem, EndsWith("is a FIFO, not a record"));
    std::string error;
    // This writer would succeed, so the refusal can come from the kind of path alone, and with the
    // same words as the check beforehand.
    EXPECT_FALSE(replaceWholeFile(fifo, "a record", [](std::FILE*, std::string*) { return true; }, &error));
    EXPECT_EQ(error, *problem);
    // An existing regular file is no obstacle, whereas an empty path is.
    EXPECT_EQ(wholeFileProblem(path, "a record"), std::nullopt);
    EXPECT_EQ(wholeFileProblem("", "a record"), "no path given");
}

}  // namespace
}  // namespace sim
