#include "sim/display/picture_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace sim::display {
namespace {

constexpr mode_t kPictureMode = 0666;  // narrowed by the umask, as any new file is
constexpr int kTemporaryNameTries = 16;

// A descriptor that is closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::string describeType(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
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

// Where a picture for `path` goes: the folder, held open so that every
// step after this one happens in the same folder whatever is renamed
// meanwhile, and the name in it.
struct Place {
    Fd folder;
    std::string name;
    std::string shown;  // the path of the file, for messages
};

// The file that a picture for `path` replaces: `path` itself, or where its
// symbolic link leads.  False, with *error set, when that is no regular file
// or its folder cannot be opened.
bool placeFor(const std::string& path, Place* place, std::string* error) {
    std::string target = path;
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    if (exists && S_ISLNK(st.st_mode)) {
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
        if (!resolved) {
            *error = path + " is a symbolic link that leads nowhere (" + std::strerror(errno) + ")";
            return false;
        }
        target = resolved.get();
    }
    place->folder.reset(::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (place->folder.get() < 0) {
        *error = target + ": cannot open its folder (" + std::strerror(errno) + ")";
        return false;
    }
    place->name = nameOf(target);
    place->shown = target;
    if (::fstatat(place->folder.get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        *error = (target == path ? path : path + " leads to " + target + ", which") + " is " +
                 describeType(st.st_mode) + ", not a picture file";
        return false;
    }
    return true;
}

// A new, empty file in the place's folder under a name nobody could have
// planted anything at; -1 with *error set when the folder does not allow one.
int makeTemporary(const Place& place, std::string* temporary, std::string* error) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int i = 0; i < kTemporaryNameTries; ++i) {
        unsigned char random[8];
        if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
            *error = place.shown + ": no random name for a temporary file (" + std::strerror(errno) + ")";
            return -1;
        }
        std::string name = "." + place.name + ".";
        for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
        const int fd = ::openat(place.folder.get(), name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPictureMode);
        if (fd >= 0) {
            *temporary = std::move(name);
            return fd;
        }
        if (errno != EEXIST) break;
    }
    *error = place.shown + ": cannot create a file in its folder (" + std::strerror(errno) + ")";
    return -1;
}

// Puts the temporary in place of the name: into a free name without
// replacing anything that appeared there, or swapped with a regular file,
// which is then removed.  Anything else that took the name meanwhile gets
// it back.
bool putInPlace(const Place& place, const std::string& temporary, std::string* error) {
    const int dir = place.folder.get();
    if (::renameat2(dir, temporary.c_str(), dir, place.name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) {
        if (::renameat2(dir, temporary.c_str(), dir, place.name.c_str(), RENAME_EXCHANGE) == 0) {
            struct stat st {};
            if (::fstatat(dir, temporary.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
                ::unlinkat(dir, temporary.c_str(), 0);
                return true;
            }
            // Swapped back: the picture is the temporary again.
            ::renameat2(dir, temporary.c_str(), dir, place.name.c_str(), RENAME_EXCHANGE);
            *error = place.shown + " is " + describeType(st.st_mode) + ", not a picture file";
            return false;
        }
    }
    if (errno != EINVAL && errno != ENOSYS) {
        *error = place.shown + ": " + std::strerror(errno);
        return false;
    }
    // A file system that cannot swap (some network ones): looked at just
    // before the rename, which leaves a moment for a change in between.
    struct stat st {};
    if (::fstatat(dir, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        *error = place.shown + " is " + describeType(st.st_mode) + ", not a picture file";
        return false;
    }
    if (::renameat(dir, temporary.c_str(), dir, place.name.c_str()) != 0) {
        *error = place.shown + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> pictureFileProblem(const std::string& path) {
    if (path.empty()) return "no path given";
    std::string error;
    Place place;
    if (!placeFor(path, &place, &error)) return error;
    std::string temporary;
    const int fd = makeTemporary(place, &temporary, &error);
    if (fd < 0) return error;
    ::close(fd);
    ::unlinkat(place.folder.get(), temporary.c_str(), 0);
    return std::nullopt;
}

bool replacePictureFile(const Framebuffer& fb, const std::string& path, const PictureStyle& style,
                        std::string* error) {
    std::string why;
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    Place place;
    if (!placeFor(path, &place, &why)) return fail(why);
    std::string temporary;
    Fd fd(makeTemporary(place, &temporary, &why));
    if (fd.get() < 0) return fail(why);
    auto discard = [&](const std::string& text) {
        ::unlinkat(place.folder.get(), temporary.c_str(), 0);
        return fail(text);
    };
    std::FILE* file = ::fdopen(fd.get(), "wb");
    if (!file) return discard(place.shown + ": " + std::strerror(errno));
    fd.release();
    const bool encoded = writePng(fb, file, style, &why);
    // On disk before it takes the name: a crash right after the rename must
    // not leave an empty picture where the old one was.
    const bool flushed = encoded && std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
    if (encoded && !flushed) why = std::strerror(errno);
    const bool closed = std::fclose(file) == 0;
    if (flushed && !closed) why = std::strerror(errno);
    if (!flushed || !closed) return discard(place.shown + ": " + why);
    if (!putInPlace(place, temporary, &why)) return discard(why);
    (void)::fsync(place.folder.get());  // the new name too; the picture itself is safe already
    return true;
}

}  // namespace sim::display
