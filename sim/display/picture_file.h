// Keeping a picture at a path that a user gave, without ever harming what
// is already there.  The picture is written to a new temporary file in the
// target's folder (created with O_EXCL under a random name, so nothing
// planted there is followed), synced, and only then put in the target's
// place, in one step that cannot land on anything but a regular file or a
// free name: it is swapped in atomically and what it displaced is looked
// at; were that no regular file (something put there meanwhile) the swap
// is undone.  A device, FIFO, socket or folder is never replaced, nor a
// kernel pseudo-file or the program's own standard input, output or error
// (see base/user_path.h).  A
// symbolic link is followed where base/user_path.h allows it (not
// one that another user planted in a shared sticky folder such as /tmp):
// the file it leads to is replaced and the link stays.
#ifndef ZADEVAZAD_SIM_DISPLAY_PICTURE_FILE_H
#define ZADEVAZAD_SIM_DISPLAY_PICTURE_FILE_H

#include "sim/display/framebuffer.h"
#include "sim/display/png_writer.h"

#include <optional>
#include <string>

namespace sim::display {

// Why a picture cannot be kept at `path` (it is no regular file or a
// pseudo-file, or its folder is missing or not writable); nothing when it can.  Tries a
// temporary file in the folder, so it reports what a write would meet.
std::optional<std::string> pictureFileProblem(const std::string& path);

// Writes the picture under a temporary name and puts it in place of `path`,
// so that a reader never sees half a picture.  On failure leaves `path` as
// it was, removes the temporary and says why in *error.
bool replacePictureFile(const Framebuffer& fb, const std::string& path, const PictureStyle& style,
                        std::string* error = nullptr);

}  // namespace sim::display

#endif
