// The files the reports go to, opened before the check starts (a path
// where nothing can be written is found out at once, as status 2) and
// written at its end.  Paths follow the project's rules for files a user
// names (base/user_path.h): no device, FIFO or folder is written,
// and a link planted in a shared sticky folder is not followed.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_REPORT_FILES_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_REPORT_FILES_H

#include <string>

#include "base/user_path.h"

namespace kelvo_check {

inline constexpr const char* kReportPage = "index.html";

class ReportFile {
public:
    // `path` itself: emptied, or made.
    bool open(const std::string& path, std::string* error);
    // kReportPage in the folder `folder`, made when it is missing.
    bool openInFolder(const std::string& folder, std::string* error);

    bool isOpen() const { return fd_.get() >= 0; }
    const std::string& path() const { return path_; }

    // Writes `text` whole and closes the file.
    bool writeAndClose(const std::string& text, std::string* error);

private:
    sim::FileDescriptor fd_;
    std::string path_;
};

}  // namespace kelvo_check

#endif
