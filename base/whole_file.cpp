#include "base/whole_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/user_path.h"
#include "base/visible_text.h"

namespace sim {
namespace {

constexpr mode_t kFileMode = 0666;  // narrowed by the umask, as any new file is
constexpr int kTemporaryNameTries = 16;

// The file that the contents for `path` replace: `path` itself, or where
// its symbolic links lead (as far as base/user_path.h allows them to).
// False, with *error set, when nothing may be written there.
bool placeFor(const std::string& path, std::string_view what, UserPath* place, std::string* error) {
    if (!resolveUserPath(path, place, error)) return false;
    if (const std::string why = writeTargetProblem(*place); !why.empty()) {
        *error = nameForMessage(path, *place) + " " + why + ", not " + std::string(what);
        return false;
    }
    return true;
}

// A new, empty file in the place's folder under a name nobody could have
// planted anything at; -1 with *error set when the folder does not allow one.
int makeTemporary(const UserPath& place, std::string* temporary, std::string* error) {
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
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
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
// replacing anything that appeared there, or swapped with a regular file of
// the user's, which is then removed.  Anything else that took the name
// meanwhile gets it back.  *stillOurs is false when the temporary name no
// longer holds the new contents (and must not be removed).
bool putInPlace(const UserPath& place, std::string_view what, const std::string& temporary, std::string* error,
                bool* stillOurs) {
    const int dir = place.folder.get();
    if (::renameat2(dir, temporary.c_str(), dir, place.name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) {
        if (::renameat2(dir, temporary.c_str(), dir, place.name.c_str(), RENAME_EXCHANGE) == 0) {
            struct stat st {};
            const bool looked = ::fstatat(dir, temporary.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            if (looked && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
                ::unlinkat(dir, temporary.c_str(), 0);
                return true;
            }
            // Another user's file, put there since the name was looked at.
            *error = place.shown + " is " +
                     (looked && S_ISREG(st.st_mode) ? "another user's file (uid " + std::to_string(st.st_uid) + ")"
                                                    : describeFileType(st.st_mode)) +
                     ", not " + std::string(what);
            // Swapped back: the new contents are the temporary again.
            if (::renameat2(dir, temporary.c_str(), dir, place.name.c_str(), RENAME_EXCHANGE) != 0) {
                *stillOurs = false;
                *error += " (it is left at " + visibleText(temporary) + ")";
            }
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
        *error = place.shown + " is " + describeFileType(st.st_mode) + ", not " + std::string(what);
        return false;
    }
    if (::renameat(dir, temporary.c_str(), dir, place.name.c_str()) != 0) {
        *error = place.shown + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> wholeFileProblem(const std::string& path, std::string_view what) {
    if (path.empty()) return "no path given";
    std::string error;
    UserPath place;
    if (!placeFor(path, what, &place, &error)) return error;
    std::string temporary;
    const int fd = makeTemporary(place, &temporary, &error);
    if (fd < 0) return error;
    ::close(fd);
    ::unlinkat(place.folder.get(), temporary.c_str(), 0);
    return std::nullopt;
}

bool replaceWholeFile(const std::string& path, std::string_view what, const WriteContents& write,
                      std::string* error) {
    std::string why;
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    UserPath place;
    if (!placeFor(path, what, &place, &why)) return fail(why);
    std::string temporary;
    FileDescriptor fd(makeTemporary(place, &temporary, &why));
    if (fd.get() < 0) return fail(why);
    auto discard = [&](const std::string& text) {
        ::unlinkat(place.folder.get(), temporary.c_str(), 0);
        return fail(text);
    };
    std::FILE* file = ::fdopen(fd.get(), "wb");
    if (!file) return discard(place.shown + ": " + std::strerror(errno));
    fd.release();
    const bool encoded = write(file, &why);
    // On disk before it takes the name: a crash right after the rename must
    // not leave an empty file where the old one was.
    const bool flushed = encoded && std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
    if (encoded && !flushed) why = std::strerror(errno);
    const bool closed = std::fclose(file) == 0;
    if (flushed && !closed) why = std::strerror(errno);
    if (!flushed || !closed) return discard(place.shown + ": " + why);
    bool stillOurs = true;
    if (!putInPlace(place, what, temporary, &why, &stillOurs)) return stillOurs ? discard(why) : fail(why);
    // The new name on disk too (the contents are safe already).
    const FileDescriptor folder(::openat(place.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) (void)::fsync(folder.get());
    return true;
}

bool replaceWholeFile(const std::string& path, std::string_view what, std::string_view contents,
                      std::string* error) {
    return replaceWholeFile(
        path, what,
        [contents](std::FILE* file, std::string* why) {
            if (std::fwrite(contents.data(), 1, contents.size(), file) == contents.size()) return true;
            *why = std::strerror(errno);
            return false;
        },
        error);
}

}  // namespace sim
