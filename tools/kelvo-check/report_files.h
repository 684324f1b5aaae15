// The files the reports go to: looked at before the check starts (a path
// where nothing can be written is found out at once, as status 2, and so
// are two outputs that name one file), and written at its end whole: beside
// the target under a temporary name, then renamed onto it, so that each
// holds either the earlier run's file or all of this run's, never a part.
// Paths follow the project's rules for files a user names
// (sim/display/user_path.h): no device, FIFO or folder is written, and a
// link planted in a shared sticky folder is not followed.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_REPORT_FILES_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_REPORT_FILES_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvo_check {

inline constexpr const char* kReportPage = "index.html";

class ReportFile {
public:
    // `option` names it in messages ("--junit").
    explicit ReportFile(std::string option) : option_(std::move(option)) {}

    // `path` itself; false, with *error saying why, when it could not be
    // replaced.
    bool prepare(const std::string& path, std::string* error);
    // kReportPage in the folder `folder`, made when it is missing.
    bool prepareInFolder(const std::string& folder, std::string* error);

    bool wanted() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    const std::string& option() const { return option_; }
    // Whether this and `other` name one file: the same existing file (by
    // inode, whatever names lead to it), or the same new name in one folder.
    bool sameFileAs(const ReportFile& other) const;

    // Puts `text` in the file's place, whole.
    bool replaceWith(const std::string& text, std::string* error) const;

private:
    struct Identity {
        dev_t dev = 0;
        ino_t ino = 0;
        std::string name;  // a new file's name in the folder (dev, ino); empty for an existing file
        bool operator==(const Identity&) const = default;
    };

    std::string option_;
    std::string path_;
    Identity identity_;
};

// The first two of `files` (those wanted) that name one file.
std::optional<std::pair<const ReportFile*, const ReportFile*>> twoNamingOneFile(
    const std::vector<const ReportFile*>& files);

}  // namespace kelvo_check

#endif
