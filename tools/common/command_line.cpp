/*
 * Checks numeric arguments strictly and settles the runs that need no work, where the version goes
 * before help and help before an error.
 */
#include "tools/common/command_line.h"

#include <charconv>
#include <cstdio>

#include "base/notice_sink.h"
#include "zad_version.h"

namespace tools {

std::optional<long> wholeNumber(std::string_view text, long low, long high) {
    long value = 0;
    // from_chars takes a minus sign but no plus sign or leading blank. "12x" leaves `end` at the
    // 'x', and a number too big for long sets `ec`.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<int> answerWithoutRunning(bool version, bool help, const std::string* error, const char* tool,
                                        const char* usage, int badArgumentStatus) {
    if (version) {
        std::printf("%s %s\n", tool, ZAD_VERSION);
        return 0;
    }
    if (help) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (error) {
        sim::notice("%s: %s (see %s --help)\n", tool, error->c_str(), tool);
        return badArgumentStatus;
    }
    return std::nullopt;
}

}  // namespace tools
