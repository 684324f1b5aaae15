#include "tools/kelvo-check/report_files.h"

#include "sim/display/user_path.h"
#include "sim/display/visible_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kelvo_check {

ReportFile::~ReportFile() {
    if (fd_ >= 0) ::close(fd_);
}

ReportFile::ReportFile(ReportFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

ReportFile& ReportFile::operator=(ReportFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

bool ReportFile::open(const std::string& path, std::string* error) {
    fd_ = sim::openUserLog(path, error);
    path_ = path;
    return fd_ >= 0;
}

bool ReportFile::openInFolder(const std::string& folder, std::string* error) {
    sim::UserPath place;
    if (!sim::resolveUserPath(folder, &place, error)) return false;
    if (!place.name.empty() && ::mkdirat(place.folder.get(), place.name.c_str(), 0777) != 0 && errno != EEXIST) {
        *error = place.shown + ": cannot make the folder: " + std::strerror(errno);
        return false;
    }
    return open(folder + "/" + kReportPage, error);
}

bool ReportFile::writeAndClose(const std::string& text, std::string* error) {
    std::size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = sim::visibleText(path_) + ": " + std::strerror(n < 0 ? errno : EIO);
            ok = false;
            break;
        }
        done += std::size_t(n);
    }
    if (::close(fd_) != 0 && ok) {
        *error = sim::visibleText(path_) + ": " + std::strerror(errno);
        ok = false;
    }
    fd_ = -1;
    return ok;
}

}  // namespace kelvo_check
