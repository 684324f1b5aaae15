// The record as JSON of one shape, valid UTF-8 whatever bytes a panel sent;
// and the report files: two outputs that name one file are found however
// they name it, and a file is replaced whole.
#include "tests/check/check_files.h"
#include "tools/kelvo-check/record.h"
#include "tools/kelvo-check/report_files.h"
#include "tools/kelvo-check/utf8_text.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kReplacement = "\xEF\xBF\xBD";

// Each byte that is no part of a well-formed sequence is one U+FFFD; what
// is well-formed stays as it is.
TEST(Utf8Text, ReplacesEachStrayByteAndKeepsTheRest) {
    const struct {
        std::string given, kept;
    } cases[] = {
        {"plain \"text\"\n", "plain \"text\"\n"},
        {"Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80", "Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xFF", kReplacement},
        {"a\x80" "b", "a" + kReplacement + "b"},
        {"\xC3", kReplacement},                                     // cut inside a character
        {"\xC0\xAF", kReplacement + kReplacement},                  // an overlong form
        {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},  // a surrogate
        {"\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},  // beyond U+10FFFF
        {std::string("\0\x1b", 2), std::string("\0\x1b", 2)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kelvo_check::validUtf8(c.given), c.kept) << testing::PrintToString(c.given);
        EXPECT_EQ(kelvo_check::isUtf8(c.given), c.given == c.kept) << testing::PrintToString(c.given);
        EXPECT_TRUE(kelvo_check::isUtf8(kelvo_check::validUtf8(c.given)));
    }
}

// A panel's run whose every text holds bytes that are no UTF-8.
kelvo_check::CheckOutcome strayPanel(const std::string& unit) {
    const std::string stray = "\xFF\xC3(\x80\x1b\x07";
    kelvo_check::CheckOutcome o;
    o.unit = unit;
    o.port = "tcp:127.0.0.1:1";
    o.steps.resize(1);
    o.steps[0].name = "version (?V)";
    o.steps[0].bytes = "\x1b?V";
    kelvo_check::StepResult r;
    r.status = kelvo_check::StepStatus::kFailed;
    r.reason = kelvo_check::Reason::kMalformed;
    r.problems = {"got " + stray};
    r.commands = {"?V" + stray};
    kelvo_check::ReplyCheck c;
    c.query = "?V";
    c.came = true;
    c.actual = "unknown " + stray;
    c.actualBytes = stray;
    c.reason = kelvo_check::Reason::kMalformed;
    r.replies.push_back(c);
    o.results.push_back(r);
    return o;
}

TEST(Record, IsValidJsonAndUtf8WhateverThePanelSent) {
    kelvo_check::RunOutcome run;
    run.station = "line \xFF 2";
    run.panels = {strayPanel("SN-1")};
    const std::string text = kelvo_check::jsonRecord(run);
    ASSERT_TRUE(kelvo_check::isUtf8(text));
    const auto record = nlohmann::json::parse(text);  // throws on anything but JSON
    const auto& step = record.at("panels").at(0).at("steps").at(0);
    EXPECT_EQ(step.at("problems").at(0), "got " + kReplacement + kReplacement + "(" + kReplacement + "\x1b\x07");
    EXPECT_EQ(step.at("replies").at(0).at("got").at("hex"), "ffc328801b07") << "the bytes as they came";
    EXPECT_EQ(record.at("station"), "line " + kReplacement + " 2");
}

// Adding a panel adds an entry to `panels`, and changes nothing else of
// the record's shape.
TEST(Record, OnePanelAndSeveralAreOneShape) {
    kelvo_check::RunOutcome one, two;
    one.panels = {strayPanel("SN-1")};
    two.panels = {strayPanel("SN-1"), strayPanel("SN-2")};
    const auto a = nlohmann::json::parse(kelvo_check::jsonRecord(one));
    const auto b = nlohmann::json::parse(kelvo_check::jsonRecord(two));
    ASSERT_TRUE(a.is_object());
    ASSERT_TRUE(b.is_object());
    std::vector<std::string> keysA, keysB;
    for (const auto& [key, value] : a.items()) keysA.push_back(key);
    for (const auto& [key, value] : b.items()) keysB.push_back(key);
    EXPECT_EQ(keysA, keysB);
    EXPECT_EQ(a.at("schema_version"), kelvo_check::kRecordSchemaVersion);
    EXPECT_EQ(a.at("panels").size(), 1u);
    EXPECT_EQ(b.at("panels").size(), 2u);
    EXPECT_EQ(b.at("panels").at(1).at("unit"), "SN-2");
    EXPECT_EQ(b.at("counts").at("panels"), 2);
}

// ---- the report files ---------------------------------------------------------------------

class ReportFiles : public ::testing::Test {
protected:
    const fs::path dir = check_test::freshFolder("report_files");

    kelvo_check::ReportFile prepared(const fs::path& path) {
        kelvo_check::ReportFile file("--json");
        std::string error;
        EXPECT_TRUE(file.prepare(path.string(), &error)) << error;
        return file;
    }
};

TEST_F(ReportFiles, FindTwoOutputsThatNameOneFileHoweverTheyNameIt) {
    std::ofstream(dir / "record") << "earlier";
    fs::create_symlink(dir / "record", dir / "link");
    fs::create_hard_link(dir / "record", dir / "second-name");
    fs::create_directory(dir / "sub");
    const struct {
        fs::path a, b;
        bool same;
    } cases[] = {
        {dir / "record", dir / "record", true},
        {dir / "record", dir / "sub" / ".." / "record", true},
        {dir / "record", dir / "link", true},
        {dir / "second-name", dir / "record", true},  // one file by its inode
        {dir / "new", dir / "sub" / ".." / "new", true},  // one new name in one folder
        {dir / "new", dir / "other", false},
        {dir / "record", dir / "sub" / "record", false},
    };
    for (const auto& c : cases) {
        const kelvo_check::ReportFile a = prepared(c.a), b = prepared(c.b);
        EXPECT_EQ(a.sameFileAs(b), c.same) << c.a << " " << c.b;
        EXPECT_EQ(kelvo_check::twoNamingOneFile({&a, &b}).has_value(), c.same) << c.a << " " << c.b;
    }
    EXPECT_FALSE(kelvo_check::ReportFile("--junit").sameFileAs(kelvo_check::ReportFile("--json")))
        << "outputs not asked for name nothing";
}

// The earlier file stays whole until the new one is: a reader sees the one
// or the other, and no temporary is left beside it.
TEST_F(ReportFiles, ReplaceTheTargetWholeAndLeaveNothingBeside) {
    const fs::path target = dir / "check.xml";
    std::ofstream(target) << "earlier run";
    const kelvo_check::ReportFile file = prepared(target);
    EXPECT_EQ(check_test::slurp(target), "earlier run") << "looked at, not emptied";
    std::string error;
    ASSERT_TRUE(file.replaceWith("this run", &error)) << error;
    EXPECT_EQ(check_test::slurp(target), "this run");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // A target that became something else meanwhile is not replaced.
    fs::remove(target);
    fs::create_directory(target);
    EXPECT_FALSE(file.replaceWith("late", &error));
    EXPECT_THAT(error, HasSubstr("not a file to write to"));
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
