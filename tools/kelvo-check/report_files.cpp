#include "tools/kelvo-check/report_files.h"

#include "base/user_path.h"
#include "base/visible_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvo_check {

bool ReportFile::open(const std::string& path, std::string* error) {
    fd_ = sim::FileDescriptor(sim::openUserLog(path, error));
    path_ = path;
    return isOpen();
}

bool ReportFile::openInFolder(const std::string& folder, std::string* error) {
    sim::UserPath place;
    if (!sim::resolveUserPath(folder, &place, error)) return false;
    // A folder made on a pseudo-file system can be a command (a new cgroup).
    if (const std::string why = sim::pseudoFileSystemProblem(place.folder.get()); !why.empty()) {
        *error = sim::nameForMessage(folder, place) + " " + why + ", not a place for a report";
        return false;
    }
    if (!place.name.empty() && ::mkdirat(place.folder.get(), place.name.c_str(), 0777) != 0 && errno != EEXIST) {
        *error = place.shown + ": cannot make the folder: " + std::strerror(errno);
        return false;
    }
    return open(folder + "/" + kReportPage, error);
}

bool ReportFile::writeAndClose(const std::string& text, std::string* error) {
    std::string why;
    bool ok = sim::writeUserLog(fd_.get(), text, &why);
    if (::close(fd_.release()) != 0 && ok) {
        why = std::strerror(errno);
        ok = false;
    }
    if (!ok) *error = sim::visibleText(path_) + ": " + why;
    return ok;
}

}  // namespace kelvo_check
