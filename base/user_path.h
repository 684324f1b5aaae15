// Files that a user names (the screen's picture, the line trace, kelvo-display
// --png, kelvo-check's reports), reached without letting another local user
// redirect them, and never onto anything but a file that keeps what is
// written: not a kernel pseudo-file (/proc, /sys), where a write is an order
// to the kernel, and not the file the program's own standard input, output
// or error is, which the write would overwrite under the program.
//
// A symbolic link is followed only when it belongs to the user running the
// program or to root, in any folder: not only in a world-writable sticky
// one such as /tmp (the kernel's fs.protected_symlinks), but just as much in
// a folder that another user owns, where that user can plant any name (an
// operator who runs a tool with sudo into a bench user's folder).  The path
// is resolved one name at a time, each folder held open, so that what was
// checked is what is used; the file itself is then reached relative to its
// folder and never through a link.  Another user's file is never emptied
// or replaced.
#ifndef ZADEVAZAD_BASE_USER_PATH_H
#define ZADEVAZAD_BASE_USER_PATH_H

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

namespace sim {

// A descriptor that is closed when it goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Where a file that a user named is: its folder, held open (O_PATH), and
// its name there, which is no symbolic link when it was resolved (or does
// not exist yet).
struct UserPath {
    FileDescriptor folder;
    std::string name;
    std::string shown;  // the path as resolved, made visible, for messages
};

// Resolves `path`, following symbolic links as the rule above allows.
// False, with *error saying why (starting with the path, control bytes made
// visible), when a link is another user's, leads nowhere or in circles, or
// a folder on the way is missing or no folder.
bool resolveUserPath(const std::string& path, UserPath* out, std::string* error);

// "a FIFO", "a folder", ... for a file that is no regular one.
std::string describeFileType(mode_t mode);

// "is on procfs, a kernel pseudo-file system" (or sysfs, cgroup, ...) for
// the open descriptor `fd` (O_PATH will do); empty when it is on none.
std::string pseudoFileSystemProblem(int fd);

// Why nothing may be written to the file at `place`, whether it exists or
// not: "is a FIFO", "is on procfs, a kernel pseudo-file system", "is this
// program's standard output", "is another user's file (uid N)"...; empty
// when a file may be written there.
std::string writeTargetProblem(const UserPath& place);

// `path` as a message names it: the path itself, or when links led
// elsewhere "PATH leads to WHERE, which"; a verb follows.
std::string nameForMessage(const std::string& path, const UserPath& place);

// Opens `path` to write a log from its start: created when missing (mode
// 0666 less the umask), emptied when it is a regular file of this user with
// no other name.  Anything else is refused untouched, with *error set and
// -1 returned: a FIFO (even one with a reader), a device, a folder, a
// socket, a pseudo-file, the program's own standard input, output or
// error, another user's file, one with hard links elsewhere.  Never waits
// for a reader or a device.
int openUserLog(const std::string& path, std::string* error);

// Writes all of `bytes` to such a log, whatever signals and short writes
// come between; false, with *error saying why, when the file refuses.
bool writeUserLog(int fd, std::string_view bytes, std::string* error);

}  // namespace sim

#endif
