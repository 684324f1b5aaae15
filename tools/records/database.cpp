#include "tools/records/database.h"

#include <charconv>
#include <cmath>

namespace records {

int64_t wholeNumberIn(std::string_view text) {
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size()) return value;
    // A sum of whole numbers can come back as a numeric with a fraction.
    const double real = realNumberIn(text);
    return std::isfinite(real) ? int64_t(std::llround(real)) : 0;
}

double realNumberIn(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() ? value : 0.0;
}

}  // namespace records
