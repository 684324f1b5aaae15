#include "sim/display/picture_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace sim::display {
namespace {

constexpr mode_t kPictureMode = 0666;  // narrowed by the umask, as a new file would be
constexpr mode_t kUsualUmask = 022;

// The process's umask without changing it (umask() cannot read without
// writing, and other threads may create files meanwhile).
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Umask:") {
            std::string octal;
            status >> octal;
            return mode_t(std::strtoul(octal.c_str(), nullptr, 8));
        }
        status.ignore(4096, '\n');
    }
    return kUsualUmask;
}

std::string describeType(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file that a picture for `path` replaces: `path` itself, or where its
// symbolic link leads.  Nothing, with *error set, when that is no regular
// file.
std::optional<std::string> targetFor(const std::string& path, std::string* error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return path;
        *error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (S_ISREG(st.st_mode)) return path;
    if (!S_ISLNK(st.st_mode)) {
        *error = path + " is " + describeType(st.st_mode) + ", not a picture file";
        return std::nullopt;
    }
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) {
        *error = path + " is a symbolic link that leads nowhere (" + std::strerror(errno) + ")";
        return std::nullopt;
    }
    if (::stat(resolved.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = path + " leads to " + resolved.get() + ", which is " + describeType(st.st_mode) +
                 ", not a picture file";
        return std::nullopt;
    }
    return std::string(resolved.get());
}

// A new, empty file beside `target`, opened for writing; -1 with *error set
// when the folder does not allow one.
int makeTemporary(const std::string& target, std::string* temporary, std::string* error) {
    std::string name = folderOf(target) + "/." + nameOf(target) + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = target + ": cannot create a file in its folder (" + std::strerror(errno) + ")";
        return -1;
    }
    ::fchmod(fd, kPictureMode & ~currentUmask());
    *temporary = name;
    return fd;
}

}  // namespace

std::optional<std::string> pictureFileProblem(const std::string& path) {
    if (path.empty()) return "no path given";
    std::string error;
    const auto target = targetFor(path, &error);
    if (!target) return error;
    std::string temporary;
    const int fd = makeTemporary(*target, &temporary, &error);
    if (fd < 0) return error;
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::nullopt;
}

bool replacePictureFile(const Framebuffer& fb, const std::string& path, const PictureStyle& style,
                        std::string* error) {
    std::string why;
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    const auto target = targetFor(path, &why);
    if (!target) return fail(why);
    std::string temporary;
    const int fd = makeTemporary(*target, &temporary, &why);
    if (fd < 0) return fail(why);
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        why = std::strerror(errno);
        ::close(fd);
        ::unlink(temporary.c_str());
        return fail(temporary + ": " + why);
    }
    const bool encoded = writePng(fb, file, style, &why);
    const bool closed = std::fclose(file) == 0;
    if (!encoded || !closed) {
        if (encoded) why = std::strerror(errno);
        ::unlink(temporary.c_str());
        return fail(*target + ": " + why);
    }
    // Looked at once more: something else may have taken the name meanwhile.
    if (!targetFor(path, &why) || std::rename(temporary.c_str(), target->c_str()) != 0) {
        if (why.empty()) why = *target + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return fail(why);
    }
    return true;
}

}  // namespace sim::display
