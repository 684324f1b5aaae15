#include "base/user_path.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>

#include "base/visible_text.h"

namespace sim {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

constexpr uid_t kRoot = 0;

// Whose symbolic links a run follows: its own and root's (root can do
// anything anyway, so a link of root's redirects nothing).  Files are
// stricter: only the user's own is emptied or replaced.
bool trusted(uid_t owner) { return owner == ::geteuid() || owner == kRoot; }

// File systems whose files are the kernel's interface rather than kept data:
// writing one renames a process (/proc/self/comm), pokes its memory
// (/proc/self/mem), makes a cgroup or changes a setting.  The last three
// are not in <linux/magic.h>.
struct PseudoFileSystem {
    std::uint32_t magic;
    const char* name;
};
constexpr std::uint32_t kConfigFsMagic = 0x62656570;
constexpr std::uint32_t kMqueueMagic = 0x19800202;
constexpr std::uint32_t kFuseControlMagic = 0x65735543;
constexpr PseudoFileSystem kPseudoFileSystems[] = {
    {PROC_SUPER_MAGIC, "procfs"},         {SYSFS_MAGIC, "sysfs"},
    {DEBUGFS_MAGIC, "debugfs"},           {TRACEFS_MAGIC, "tracefs"},
    {SECURITYFS_MAGIC, "securityfs"},     {SELINUX_MAGIC, "selinuxfs"},
    {SMACK_MAGIC, "smackfs"},             {AAFS_MAGIC, "apparmorfs"},
    {CGROUP_SUPER_MAGIC, "cgroup"},       {CGROUP2_SUPER_MAGIC, "cgroup2"},
    {RDTGROUP_SUPER_MAGIC, "resctrl"},    {BPF_FS_MAGIC, "bpf"},
    {PSTOREFS_MAGIC, "pstore"},           {EFIVARFS_MAGIC, "efivarfs"},
    {BINFMTFS_MAGIC, "binfmt_misc"},      {DEVPTS_SUPER_MAGIC, "devpts"},
    {BINDERFS_SUPER_MAGIC, "binderfs"},   {USBDEVICE_SUPER_MAGIC, "usbfs"},
    {OPENPROM_SUPER_MAGIC, "openpromfs"}, {XENFS_SUPER_MAGIC, "xenfs"},
    {NSFS_MAGIC, "nsfs"},                 {PIPEFS_MAGIC, "pipefs"},
    {SOCKFS_MAGIC, "sockfs"},             {ANON_INODE_FS_MAGIC, "anon_inodefs"},
    {BDEVFS_MAGIC, "bdev"},               {DAXFS_MAGIC, "dax"},
    {FUTEXFS_SUPER_MAGIC, "futexfs"},     {DMA_BUF_MAGIC, "dmabuf"},
    {DEVMEM_MAGIC, "devmem"},             {SECRETMEM_MAGIC, "secretmem"},
    {MTD_INODE_FS_MAGIC, "mtd_inodefs"},  {kConfigFsMagic, "configfs"},
    {kMqueueMagic, "mqueue"},             {kFuseControlMagic, "fusectl"},
};

// Which of the program's standard streams is the file `st` describes: a
// write there would land under the program's own input or output.
const char* standardStreamOf(const struct stat& st) {
    static constexpr const char* kStreams[] = {"standard input", "standard output", "standard error"};
    for (int fd = 0; fd < 3; ++fd) {
        struct stat stream {};
        if (::fstat(fd, &stream) == 0 && stream.st_dev == st.st_dev && stream.st_ino == st.st_ino)
            return kStreams[fd];
    }
    return nullptr;
}

// Why the file open at `fd` (O_PATH will do) may not be written; empty
// when it may.  The type first: a terminal is "a character device", though
// devpts is a pseudo-file system too.
std::string openFileProblem(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::string("cannot be looked at: ") + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "is " + describeFileType(st.st_mode);
    if (std::string why = pseudoFileSystemProblem(fd); !why.empty()) return why;
    if (const char* stream = standardStreamOf(st)) return std::string("is this program's own ") + stream;
    if (st.st_uid != ::geteuid()) return "is another user's file (uid " + std::to_string(st.st_uid) + ")";
    return {};
}

void splitInto(const std::string& path, std::deque<std::string>& names, bool front) {
    std::deque<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at) parts.push_back(path.substr(at, end - at));
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    if (front) names.insert(names.begin(), parts.begin(), parts.end());
    else names.insert(names.end(), parts.begin(), parts.end());
}

std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The folder a path starts from, held open.
FileDescriptor startOf(bool absolute) {
    return FileDescriptor(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

std::string describeFileType(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

std::string pseudoFileSystemProblem(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return {};
    for (const PseudoFileSystem& pseudo : kPseudoFileSystems)
        if (std::uint32_t(fs.f_type) == pseudo.magic)
            return std::string("is on ") + pseudo.name + ", a kernel pseudo-file system";
    return {};
}

std::string writeTargetProblem(const UserPath& place) {
    const FileDescriptor file(::openat(place.folder.get(), place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() >= 0) {
        if (std::string why = openFileProblem(file.get()); !why.empty()) return why;
    }
    // A new file there would be one too, and a picture's temporary as well.
    return pseudoFileSystemProblem(place.folder.get());
}

std::string nameForMessage(const std::string& path, const UserPath& place) {
    const std::string named = visibleText(path);
    return place.shown == named ? named : named + " leads to " + place.shown + ", which";
}

bool resolveUserPath(const std::string& path, UserPath* out, std::string* error) {
    const std::string named = visibleText(path);
    auto fail = [&](const std::string& why) {
        *error = why;
        return false;
    };
    if (path.empty()) return fail("no path given");
    if (path.back() == '/') return fail(named + " names a folder");
    std::deque<std::string> names;
    splitInto(path, names, false);
    FileDescriptor folder = startOf(path.front() == '/');
    std::string shown = path.front() == '/' ? "/" : "";
    int links = 0;
    std::string file;  // the last name, once the walk has reached it
    while (!names.empty()) {
        if (folder.get() < 0) return fail(named + ": " + std::strerror(errno));
        const std::string name = names.front();
        names.pop_front();
        const bool last = names.empty();
        if (name == "." || name == "..") {
            if (last) return fail(named + " names a folder");
            folder = FileDescriptor(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            shown = joined(shown, name);
            continue;
        }
        FileDescriptor entry(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (entry.get() < 0 || ::fstat(entry.get(), &st) != 0) {
            if (errno == ENOENT && last) {  // a new file
                file = name;
                break;
            }
            const std::string at = visibleText(joined(shown, name));
            const std::string why = std::strerror(errno);
            if (links > 0) return fail(named + " is a symbolic link that leads nowhere (" + at + ": " + why + ")");
            return fail(at == named ? named + ": " + why : named + ": " + why + " (" + at + ")");
        }
        if (S_ISLNK(st.st_mode)) {
            if (!trusted(st.st_uid))
                return fail(visibleText(joined(shown, name)) + " is a symbolic link of another user (uid " +
                            std::to_string(st.st_uid) + "); it is not followed");
            if (++links > kMaxLinks) return fail(named + ": " + std::strerror(ELOOP));
            char target[4096];
            const ssize_t n = ::readlinkat(entry.get(), "", target, sizeof target);
            if (n <= 0 || std::size_t(n) >= sizeof target)
                return fail(visibleText(joined(shown, name)) + " is a symbolic link that cannot be read");
            const std::string to(target, std::size_t(n));
            if (last && to.back() == '/') return fail(named + " leads to a folder");
            splitInto(to, names, true);
            if (to.front() == '/') {
                folder = startOf(true);
                shown = "/";
            }
            if (names.empty()) return fail(named + " leads to a folder");
            continue;
        }
        if (last) {
            file = name;
            break;
        }
        if (!S_ISDIR(st.st_mode)) return fail(visibleText(joined(shown, name)) + " is no folder");
        folder = std::move(entry);
        shown = joined(shown, name);
    }
    if (folder.get() < 0) return fail(named + ": " + std::strerror(errno));
    out->folder = std::move(folder);
    out->name = file;
    out->shown = visibleText(joined(shown, file));
    return true;
}

int openUserLog(const std::string& path, std::string* error) {
    UserPath place;
    if (!resolveUserPath(path, &place, error)) return -1;
    // "PATH leads to FILE, which ..." where a verb follows; FILE alone
    // before an error number's text.
    const std::string named = nameForMessage(path, place);
    auto refuse = [&](const std::string& why) {
        *error = why;
        return -1;
    };
    // Looked at before it is opened, so that a device or a pseudo-file is
    // not even opened (opening one can do something); a FIFO that appears
    // between the two is caught below, without waiting for a reader.
    if (const std::string why = writeTargetProblem(place); !why.empty())
        return refuse(named + " " + why + ", not a file to write to");
    FileDescriptor fd(::openat(place.folder.get(), place.name.c_str(),
                               O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        if (errno == ELOOP) return refuse(named + " is a symbolic link, put there meanwhile; it is not followed");
        if (errno == ENXIO) return refuse(named + " is a FIFO, not a file to write to");
        return refuse(place.shown + ": " + std::strerror(errno));
    }
    if (const std::string why = openFileProblem(fd.get()); !why.empty())
        return refuse(named + " " + why + ", not a file to write to");
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return refuse(place.shown + ": " + std::strerror(errno));
    if (st.st_nlink > 1) return refuse(named + " has other names (hard links); it is not emptied");
    if (::ftruncate(fd.get(), 0) != 0) return refuse(place.shown + ": " + std::strerror(errno));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return refuse(place.shown + ": " + std::strerror(errno));
    return fd.release();
}

bool writeUserLog(int fd, std::string_view bytes, std::string* error) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = std::strerror(n < 0 ? errno : EIO);
            return false;
        }
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

}  // namespace sim
