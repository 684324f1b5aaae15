// Keeping a picture at a path that a user gave, without ever harming what
// is already there.  The picture is written to a temporary file made with
// mkstemp in the target's folder and renamed onto the target only when the
// target is a regular file or does not exist yet; a device, FIFO, socket or
// folder is never replaced.  A symbolic link is followed: the file it leads
// to is replaced and the link stays.
#ifndef ZADEVAZAD_SIM_DISPLAY_PICTURE_FILE_H
#define ZADEVAZAD_SIM_DISPLAY_PICTURE_FILE_H

#include "sim/display/framebuffer.h"
#include "sim/display/png_writer.h"

#include <optional>
#include <string>

namespace sim::display {

// Why a picture cannot be kept at `path` (it is no regular file, or its
// folder is missing or not writable); nothing when it can.  Tries a
// temporary file in the folder, so it reports what a write would meet.
std::optional<std::string> pictureFileProblem(const std::string& path);

// Writes the picture under a temporary name and renames it onto `path`, so
// that a reader never sees half a picture.  On failure leaves `path` as it
// was, removes the temporary and says why in *error.
bool replacePictureFile(const Framebuffer& fb, const std::string& path, const PictureStyle& style,
                        std::string* error = nullptr);

}  // namespace sim::display

#endif
