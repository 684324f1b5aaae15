// What the tools' command lines have in common: walking the arguments, a
// whole number within bounds, and the answer to --help, --version and a
// wrong argument, said the same way by every tool.
#ifndef ZADEVAZAD_TOOLS_COMMON_COMMAND_LINE_H
#define ZADEVAZAD_TOOLS_COMMON_COMMAND_LINE_H

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tools {

// A tool's options, or why there are none, or what was asked instead.
template <class Options>
struct ParseResult {
    std::optional<Options> options;  // empty: see error, or help or the version was asked for
    std::string error;
    bool help = false;
    bool version = false;

    // For a parser that stops at a wrong argument: says `why` and gives what
    // is to be returned.
    ParseResult fail(std::string why) {
        error = std::move(why);
        return *this;
    }
};

// A whole decimal number from `low` to `high`, nothing else in the text.
std::optional<long> wholeNumber(std::string_view text, long low, long high);

// The arguments one by one, with the value that follows an option.
class Arguments {
public:
    Arguments(int argc, char** argv) : argc_(argc), argv_(argv) {}

    // Moves to the next argument; false after the last.
    bool next() { return ++at_ < argc_; }
    std::string_view current() const { return argv_[at_]; }
    // The argument after the current one, which is then passed over; none
    // at the end.
    std::optional<std::string_view> value() {
        if (at_ + 1 >= argc_) return std::nullopt;
        return std::string_view(argv_[++at_]);
    }
    // The value as a whole number from `low` to `high`; none when it is
    // missing or anything else.
    std::optional<long> number(long low, long high) {
        const auto v = value();
        return v ? wholeNumber(*v, low, high) : std::nullopt;
    }
    // The value, when there is one and it is not empty (a path, a name).
    std::optional<std::string_view> nonEmptyValue() {
        const auto v = value();
        if (!v || v->empty()) return std::nullopt;
        return v;
    }
    // The argument after the current one, left where it is.
    std::optional<std::string_view> peek() const {
        if (at_ + 1 >= argc_) return std::nullopt;
        return std::string_view(argv_[at_ + 1]);
    }

private:
    int argc_;
    char** argv_;
    int at_ = 0;
};

// The arguments that every tool takes (--help, -h, --version): true when
// `arg` is one, which `result` then says.
template <class Options>
bool takeToolWide(std::string_view arg, ParseResult<Options>& result) {
    if (arg == "--help" || arg == "-h") result.help = true;
    else if (arg == "--version") result.version = true;
    else return false;
    return true;
}

// For main(): answers --version and --help on standard output (0), or says
// `error` on standard error (`badArgumentStatus`); nothing when there are
// options to run with (no error).
std::optional<int> answerWithoutRunning(bool version, bool help, const std::string* error, const char* tool,
                                        const char* usage, int badArgumentStatus);

template <class Options>
std::optional<int> answerWithoutRunning(const ParseResult<Options>& parsed, const char* tool, const char* usage,
                                        int badArgumentStatus) {
    return answerWithoutRunning(parsed.version, parsed.help, parsed.options ? nullptr : &parsed.error, tool, usage,
                                badArgumentStatus);
}

}  // namespace tools

#endif
