// zad-boot-image: makes a 1.44 MB floppy image that boots the project's
// resident DOS (mini_dos.asm) and runs one or more .COM programs, each with
// its own command tail.
//
//   zad-boot-image [--boot FILE] [--dos FILE] OUT.img [--input FILE] PROGRAM.COM TAIL ...
//
// TAIL is what would be typed behind the program's name ("COM1", "?", "x ?
// COM3 y" or ""); as COMMAND.COM does, a blank is put in front of a
// non-empty one.  --input FILE before a program makes FILE its standard
// input, as `PROGRAM TAIL < FILE` would; the others read the keyboard.  The layout is layout.inc's: the boot sector, the DOS in
// the sectors behind it, the list of programs, then the programs.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/user_path.h"

#ifndef ZAD_BOOT_SECTOR_FILE
#define ZAD_BOOT_SECTOR_FILE ""
#endif
#ifndef ZAD_MINI_DOS_FILE
#define ZAD_MINI_DOS_FILE ""
#endif

namespace {

// layout.inc, in the same names.
constexpr size_t SECTOR = 512;
constexpr size_t IMAGE_BYTES = 80 * 2 * 18 * SECTOR;
constexpr size_t DOS_SECTORS = 16;
constexpr size_t TABLE_LBA = 17;
constexpr size_t TABLE_SECTORS = 2;
constexpr size_t TABLE_ENTRIES = 16;
constexpr size_t ENTRY_SIZE = 136;
constexpr size_t ENTRY_LBA = 0;
constexpr size_t ENTRY_SECTORS = 2;
constexpr size_t ENTRY_INPUT_LBA = 4;
constexpr size_t ENTRY_INPUT_BYTES = 6;
constexpr size_t ENTRY_TAIL = 8;
constexpr size_t MAX_PROGRAMS = 7;
constexpr std::string_view TABLE_MAGIC = "ZADPROGS";

// A .COM program ends below the stack at the top of its segment: the DOS
// loads at most this many bytes behind the PSP.  An input file has a
// segment of its own, of the same size.
constexpr size_t MAX_PROGRAM_BYTES = 127 * SECTOR;
constexpr size_t MAX_INPUT_BYTES = 127 * SECTOR;
// The PSP's tail: a length byte, the text, a carriage return, in 128 bytes.
constexpr size_t MAX_TAIL_CHARS = 126;

struct Program {
    std::string path;
    std::string tail;
    std::string input;  // empty: the keyboard
};

std::optional<std::vector<uint8_t>> readFile(const std::string& path, size_t limit, std::string* error) {
    // Opened without waiting, so that a FIFO put there is not waited on, and
    // looked at before a byte is read: a device or a pseudo-file (whose size
    // says nothing) is no program, and a file too big for its segment is
    // refused by its size, not read into memory first.
    sim::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        *error = path + ": cannot be read: " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        *error = path + ": cannot be read: " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = path + ": not a regular file but " + sim::describeFileType(st.st_mode);
        return std::nullopt;
    }
    if (std::string why = sim::pseudoFileSystemProblem(file.get()); !why.empty()) {
        *error = path + ": not a regular file: it " + why;
        return std::nullopt;
    }
    // One byte more than fits, should the file have grown since.
    std::vector<uint8_t> bytes(std::min(size_t(st.st_size), limit) + 1);
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = path + ": read error: " + std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    if (got > limit) {
        *error = path + ": " + std::to_string(std::max(size_t(st.st_size), got)) + " bytes, more than the " +
                 std::to_string(limit) + " that fit";
        return std::nullopt;
    }
    bytes.resize(got);
    return bytes;
}

// What follows the length byte at the PSP's 80h: as COMMAND.COM does, a
// blank in front of a non-empty tail.
std::string pspTail(const std::string& text) { return text.empty() ? "" : " " + text; }

// An error when the text cannot be a PSP's tail.
std::optional<std::string> tailProblem(const std::string& text) {
    const std::string tail = pspTail(text);
    if (tail.size() > MAX_TAIL_CHARS)
        return "the command tail has " + std::to_string(tail.size()) + " characters, DOS takes at most " +
               std::to_string(MAX_TAIL_CHARS);
    for (char c : tail)
        if (c == '\r' || c == '\n' || c == '\0') return std::string("the command tail holds a line end or NUL");
    return std::nullopt;
}

void putWord(std::vector<uint8_t>& image, size_t at, size_t value) {
    image[at] = uint8_t(value);
    image[at + 1] = uint8_t(value >> 8);
}

bool makeImage(const std::string& bootPath, const std::string& dosPath, const std::vector<Program>& programs,
               std::vector<uint8_t>* image, std::string* error) {
    auto boot = readFile(bootPath, SECTOR, error);
    if (!boot) return false;
    if (boot->size() != SECTOR || (*boot)[510] != 0x55 || (*boot)[511] != 0xAA) {
        *error = bootPath + ": no boot sector";
        return false;
    }
    auto dos = readFile(dosPath, DOS_SECTORS * SECTOR, error);
    if (!dos) return false;

    image->assign(IMAGE_BYTES, 0);
    std::copy(boot->begin(), boot->end(), image->begin());
    std::copy(dos->begin(), dos->end(), image->begin() + SECTOR);

    size_t table = TABLE_LBA * SECTOR;
    std::copy(TABLE_MAGIC.begin(), TABLE_MAGIC.end(), image->begin() + table);
    putWord(*image, table + TABLE_MAGIC.size(), programs.size());

    size_t lba = TABLE_LBA + TABLE_SECTORS;
    // Puts a file's bytes at the next free sector; returns that sector, 0
    // when they do not fit.
    auto place = [&](const std::vector<uint8_t>& bytes) -> size_t {
        size_t first = lba;
        size_t sectors = (bytes.size() + SECTOR - 1) / SECTOR;
        if ((lba + sectors) * SECTOR > IMAGE_BYTES) {
            *error = "the programs and their input do not fit on the floppy";
            return 0;
        }
        std::copy(bytes.begin(), bytes.end(), image->begin() + lba * SECTOR);
        lba += sectors;
        return first;
    };
    for (size_t i = 0; i < programs.size(); i++) {
        size_t entry = table + TABLE_ENTRIES + i * ENTRY_SIZE;
        auto bytes = readFile(programs[i].path, MAX_PROGRAM_BYTES, error);
        if (!bytes) return false;
        size_t first = place(*bytes);
        if (first == 0) return false;
        putWord(*image, entry + ENTRY_LBA, first);
        putWord(*image, entry + ENTRY_SECTORS, (bytes->size() + SECTOR - 1) / SECTOR);
        if (!programs[i].input.empty()) {
            auto input = readFile(programs[i].input, MAX_INPUT_BYTES, error);
            if (!input) return false;
            size_t inputFirst = place(*input);
            if (inputFirst == 0) return false;
            putWord(*image, entry + ENTRY_INPUT_LBA, inputFirst);
            putWord(*image, entry + ENTRY_INPUT_BYTES, input->size());
        }

        const std::string tail = pspTail(programs[i].tail);
        (*image)[entry + ENTRY_TAIL] = uint8_t(tail.size());
        std::copy(tail.begin(), tail.end(), image->begin() + entry + ENTRY_TAIL + 1);
        (*image)[entry + ENTRY_TAIL + 1 + tail.size()] = '\r';
    }
    return true;
}

// What the image would overwrite among the files it is made of, compared by
// what the names reach (device and inode), so that a link, a hard link or
// another spelling of an input is caught as well as the name itself; empty
// when the output is none of them (or does not exist yet).
std::string outputAmongInputs(const std::string& outPath, const std::string& bootPath, const std::string& dosPath,
                              const std::vector<Program>& programs) {
    struct stat out {};
    if (::stat(outPath.c_str(), &out) != 0) return "";
    auto same = [&](const std::string& path) {
        struct stat in {};
        return ::stat(path.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
    };
    if (same(bootPath)) return "the boot sector " + bootPath;
    if (same(dosPath)) return "the resident DOS " + dosPath;
    for (const Program& program : programs) {
        if (same(program.path)) return "the program " + program.path;
        if (!program.input.empty() && same(program.input)) return "the input " + program.input;
    }
    return "";
}

int usage() {
    std::fprintf(stderr,
                 "usage: zad-boot-image [--boot FILE] [--dos FILE] OUT.img [--input FILE] PROGRAM.COM TAIL ...\n"
                 "  TAIL: what follows the program's name on a DOS command line, e.g. COM1, \"?\" or \"\"\n"
                 "  --input FILE: the next program's standard input, as PROGRAM TAIL < FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string bootPath = ZAD_BOOT_SECTOR_FILE;
    std::string dosPath = ZAD_MINI_DOS_FILE;
    int at = 1;
    while (at < argc) {
        std::string_view arg = argv[at];
        if ((arg == "--boot" || arg == "--dos") && at + 1 < argc) {
            (arg == "--boot" ? bootPath : dosPath) = argv[at + 1];
            at += 2;
        } else if (arg == "--") {
            at++;
            break;
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            break;
        }
    }
    if (argc - at < 3) return usage();
    if (bootPath.empty() || dosPath.empty()) {
        std::fprintf(stderr, "zad-boot-image: --boot and --dos are needed\n");
        return 2;
    }
    std::string outPath = argv[at++];
    std::vector<Program> programs;
    while (at < argc) {
        std::string input;
        if (std::string_view(argv[at]) == "--input") {
            if (at + 1 >= argc) return usage();
            input = argv[at + 1];
            at += 2;
        }
        if (at + 1 >= argc) return usage();
        programs.push_back(Program{argv[at], argv[at + 1], input});
        at += 2;
    }
    if (programs.size() > MAX_PROGRAMS) {
        std::fprintf(stderr, "zad-boot-image: at most %zu programs\n", MAX_PROGRAMS);
        return 2;
    }
    for (const Program& program : programs) {
        if (auto problem = tailProblem(program.tail)) {
            std::fprintf(stderr, "zad-boot-image: %s\n", problem->c_str());
            return 2;
        }
    }

    if (const std::string input = outputAmongInputs(outPath, bootPath, dosPath, programs); !input.empty()) {
        std::fprintf(stderr, "zad-boot-image: %s is %s, which the image is made of; it is left as it is\n",
                     outPath.c_str(), input.c_str());
        return 2;
    }

    std::vector<uint8_t> image;
    std::string error;
    if (!makeImage(bootPath, dosPath, programs, &image, &error)) {
        std::fprintf(stderr, "zad-boot-image: %s\n", error.c_str());
        return 1;
    }
    int fd = sim::openUserLog(outPath, &error);
    if (fd < 0) {
        std::fprintf(stderr, "zad-boot-image: %s\n", error.c_str());
        return 1;
    }
    sim::FileDescriptor file(fd);
    if (!sim::writeUserLog(file.get(), std::string_view(reinterpret_cast<const char*>(image.data()), image.size()),
                           &error)) {
        std::fprintf(stderr, "zad-boot-image: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
