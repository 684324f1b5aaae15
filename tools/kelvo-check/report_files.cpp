/*
 * Settles where a report goes before it is written, and tells when two reports would land in one
 * file. prepare or prepareInFolder must succeed first: they record the path and the file's
 * identity, which sameFileAs compares and replaceWith relies on for its path.
 */
#include "tools/kelvo-check/report_files.h"

#include "base/whole_file.h"
#include "base/user_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvo_check {

bool ReportFile::prepare(const std::string& path, std::string* error) {
    if (const auto problem = sim::wholeFileProblem(path, "a file to write to")) {
        *error = *problem;
        return false;
    }
    sim::UserPath place;
    if (!sim::resolveUserPath(path, &place, error)) return false;
    struct stat st {};
    if (::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Device and inode identify an existing file, so two spellings of its path, or two hard
        // links to it, compare equal.
        identity_ = {st.st_dev, st.st_ino, {}};
    } else if (::fstat(place.folder.get(), &st) == 0) {
        // A file still to be made has no inode: its folder's stands in, and the name tells apart
        // two new files in that folder.
        identity_ = {st.st_dev, st.st_ino, place.name};
    } else {
        *error = place.shown + ": " + std::strerror(errno);
        return false;
    }
    path_ = path;
    return true;
}

bool ReportFile::prepareInFolder(const std::string& folder, std::string* error) {
    sim::UserPath place;
    if (!sim::resolveUserPath(folder, &place, error)) return false;
    // A folder made on a pseudo-file system can be a command (a new cgroup).
    if (const std::string why = sim::pseudoFileSystemProblem(place.folder.get()); !why.empty()) {
        *error = sim::nameForMessage(folder, place) + " " + why + ", not a place for a report";
        return false;
    }
    // An empty name leaves nothing to make. EEXIST is no failure, since the folder may be there
    // from an earlier run; only the last level is made.
    if (!place.name.empty() && ::mkdirat(place.folder.get(), place.name.c_str(), 0777) != 0 && errno != EEXIST) {
        *error = place.shown + ": cannot make the folder: " + std::strerror(errno);
        return false;
    }
    return prepare(folder + "/" + kReportPage, error);
}

bool ReportFile::sameFileAs(const ReportFile& other) const {
    return wanted() && other.wanted() && identity_ == other.identity_;
}

bool ReportFile::replaceWith(const std::string& text, std::string* error) const {
    return sim::replaceWholeFile(path_, "a file to write to", text, error);
}

std::optional<std::pair<const ReportFile*, const ReportFile*>> twoNamingOneFile(
    const std::vector<const ReportFile*>& files) {
    for (std::size_t i = 0; i < files.size(); ++i)
        for (std::size_t j = i + 1; j < files.size(); ++j)
            if (files[i]->sameFileAs(*files[j])) return std::make_pair(files[i], files[j]);
    return std::nullopt;
}

}  // namespace kelvo_check
