// Putting a whole file at a path that a user gave, without ever harming what
// is already there, and without a reader ever seeing half of it.  The
// contents are written to a new temporary file in the target's folder
// (created with O_EXCL under a random name, so nothing planted there is
// followed), synced, and only then put in the target's place, in one step
// that cannot land on anything but a regular file or a free name: it is
// swapped in atomically and what it displaced is looked at; were that no
// regular file of the user's (something put there meanwhile) the swap is
// undone.  A device, FIFO, socket or folder is never replaced, nor a kernel
// pseudo-file or the program's own standard input, output or error (see
// base/user_path.h).  A symbolic link is followed where base/user_path.h
// allows it (not one that another user planted in a shared sticky folder
// such as /tmp): the file it leads to is replaced and the link stays.
#ifndef ZADEVAZAD_BASE_WHOLE_FILE_H
#define ZADEVAZAD_BASE_WHOLE_FILE_H

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// Writes the contents into the temporary; false with *error saying why.
using WriteContents = std::function<bool(std::FILE* file, std::string* error)>;

// Why a file cannot be put at `path` (it is no regular file or a
// pseudo-file, or its folder is missing or not writable); nothing when it
// can.  Tries a temporary file in the folder, so it reports what a write
// would meet.  `what` names the file in a refusal: "PATH is a FIFO, not
// WHAT".
std::optional<std::string> wholeFileProblem(const std::string& path, std::string_view what);

// Writes the contents under a temporary name and puts them in place of
// `path`.  On failure leaves `path` as it was, removes the temporary and
// says why in *error (when given).
bool replaceWholeFile(const std::string& path, std::string_view what, const WriteContents& write,
                      std::string* error = nullptr);
// The same with the contents at hand.
bool replaceWholeFile(const std::string& path, std::string_view what, std::string_view contents,
                      std::string* error = nullptr);

}  // namespace sim

#endif
