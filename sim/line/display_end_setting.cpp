/*
 * Turns environment variables into the options of the built-in display. The live view is settled
 * first and on its own, so that a missing or refused picture path, which ends the parse early,
 * leaves the view as chosen. The scale is settled before the colours, whose default depends on it.
 * Variables are read through a lookup function, which the last function binds to the process's
 * environment.
 */
#include "sim/line/display_end_setting.h"

#include "base/notice_sink.h"
#include "sim/display/picture_file.h"
#include "base/visible_text.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace sim {
namespace {

std::optional<int> parseScale(const char* text) {
    int value = 0;
    const char* end = text + std::strlen(text);
    // The whole text must be the number: "4x" stops at the x and is refused, as are an empty text
    // and a value too large for int.
    const auto [stop, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || stop != end || value < 1 || value > display::kMaxPngScale) return std::nullopt;
    return value;
}

std::string named(const char* variable, const std::string& text) { return std::string(variable) + ": " + text; }

}  // namespace

DisplayEndOptions displayEndOptionsFrom(const EnvironmentLookup& lookup, std::vector<std::string>* problems,
                                        bool interactive) {
    DisplayEndOptions options;
    options.viewSetting = kViewVariable;
    // An empty value counts as unset, so an interactive console still gets its automatic view;
    // "off" leaves the address empty even there.
    if (const char* view = lookup(kViewVariable); view && *view) {
        if (std::strcmp(view, kViewOff) != 0) options.viewAddress = view;
    } else if (interactive) {
        options.viewAddress = kAutomaticViewAddress;
    }
    const char* path = lookup(kScreenVariable);
    const char* scale = lookup(kScreenScaleVariable);
    const char* colours = lookup(kScreenColoursVariable);
    const char* coloursVariable = kScreenColoursVariable;
    // The second spelling is consulted only when the first is unset; an empty first one still
    // wins. The name is kept so that a complaint cites the variable actually used.
    if (!colours) {
        colours = lookup(kScreenColorsVariable);
        coloursVariable = kScreenColorsVariable;
    }
    if (!path || !*path) {
        for (const char* variable : {kScreenScaleVariable, kScreenColoursVariable, kScreenColorsVariable})
            if (lookup(variable))
                problems->push_back(named(variable, std::string("applies only together with ") + kScreenVariable));
        return options;
    }
    if (const auto problem = display::pictureFileProblem(path)) {
        problems->push_back(named(kScreenVariable, *problem + "; no picture is kept"));
        return options;
    }
    display::PictureStyle& style = options.picture.style;
    options.picture.path = path;
    options.pictureSetting = kScreenVariable;
    if (scale) {
        if (const auto n = parseScale(scale)) {
            style.scale = *n;
        } else {
            problems->push_back(named(kScreenScaleVariable, "expected a whole number from 1 to " +
                                                                std::to_string(display::kMaxPngScale) + ", got \"" +
                                                                visibleText(scale) + "\"; the picture is 1:1"));
        }
    }
    // Follows the scale in force: a refused "20" leaves the initial scale, and the default colours
    // go with that.
    style.colours = display::defaultPictureColours(style.scale);
    if (colours) {
        if (const auto c = display::parsePictureColours(colours)) {
            style.colours = *c;
        } else {
            problems->push_back(named(coloursVariable, std::string("expected ") + display::kPictureColourNames +
                                                                  ", got \"" + visibleText(colours) + "\""));
        }
    }
    return options;
}

DisplayEndOptions displayEndOptionsFromEnvironment(bool interactive) {
    std::vector<std::string> problems;
    DisplayEndOptions options =
        displayEndOptionsFrom([](const char* name) { return std::getenv(name); }, &problems, interactive);
    // Passed as an argument, not as the format, since a line may quote a user's value with a
    // percent sign.
    for (const auto& line : problems) sim::notice("%s\n", line.c_str());
    return options;
}

}  // namespace sim
