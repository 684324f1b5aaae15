/*
 * Joins writePng() to the shared whole-file rule: the lambda encodes the framebuffer into whatever
 * file it is handed, and both calls describe the target in the same words.
 */
#include "sim/display/picture_file.h"

#include "base/whole_file.h"

namespace sim::display {
namespace {

constexpr std::string_view kWhat = "a picture file";

}  // namespace

std::optional<std::string> pictureFileProblem(const std::string& path) { return wholeFileProblem(path, kWhat); }

bool replacePictureFile(const Framebuffer& fb, const std::string& path, const PictureStyle& style,
                        std::string* error) {
    return replaceWholeFile(
        path, kWhat, [&](std::FILE* file, std::string* why) { return writePng(fb, file, style, why); }, error);
}

}  // namespace sim::display
