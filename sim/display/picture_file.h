// Keeping a picture at a path that a user gave, whole or not at all, by the
// rule every writer of a whole file shares (base/whole_file.h): a temporary
// beside the target, swapped in only onto a regular file of the user's or a
// free name.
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
