// Differing dots as test failures show them: "12,40 (should be on)".
#ifndef ZADEVAZAD_TESTS_CHECK_CAMERA_DOT_PRINTING_H
#define ZADEVAZAD_TESTS_CHECK_CAMERA_DOT_PRINTING_H

#include "tools/kelvo-check/camera/dot_grid.h"

#include <ostream>

namespace kelvo_check::camera {

inline void PrintTo(const DotDifference& d, std::ostream* out) {
    *out << dotText(d.dot) << (d.expectedOn ? " (should be on)" : " (should be off)");
}

}  // namespace kelvo_check::camera

#endif
