// How a drawing combines with what the screen already shows; the same four
// numbers for text (TM) and graphics (GM).
#ifndef ZADEVAZAD_SIM_DISPLAY_WRITE_MODE_H
#define ZADEVAZAD_SIM_DISPLAY_WRITE_MODE_H

#include <optional>

namespace sim::display {

enum class WriteMode : int {
    Replace = 0,     // lines and fills set their pixels; text also clears its cell's background
    Complement = 1,  // pixels drawn are inverted
    Clear = 2,       // pixels drawn are cleared
    Set = 3,         // pixels drawn are set, nothing is cleared
};

constexpr std::optional<WriteMode> writeModeFromNumber(int n) {
    if (n < 0 || n > 3) return std::nullopt;
    return static_cast<WriteMode>(n);
}

}  // namespace sim::display

#endif
