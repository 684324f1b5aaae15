/*
 * Keeps one table of the photo settings that a command line can name, and lets parsing, range
 * checks, error texts and help all read from it, so that a row added there reaches each of them. A
 * list of settings is cut at its commas and each item is applied to a copy, which replaces the
 * caller's settings only once the last item has passed. The photo's size has its own parser, and
 * the seed cannot be set here.
 */
#include "sim/camera/photo_settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

namespace sim::camera {
namespace {

using Field = double& (*)(PhotoSettings&);

// The accessor returns a reference, so the same function writes a setting and reads its default.
struct Entry {
    SettingInfo info;
    Field field;  // null for the one whole-number setting, the JPEG quality
};

// Without a capture the lambda converts to the plain function pointer Field. The return type has
// to be spelled out: left to deduction it would be a double by value, which does not convert.
#define ZAD_FIELD(member) [](PhotoSettings& s) -> double& { return s.member; }

// Both ends of a range are allowed. The order of rows within a group is the order in the help and
// in the error texts. Defaults are not repeated here; they stay with the members of PhotoSettings.
const std::array kEntries = {
    Entry{{SettingGroup::Pose, "scale", 0.5, 40, "camera pixels per dot at the centre"},
          ZAD_FIELD(pose.pixelsPerDot)},
    Entry{{SettingGroup::Pose, "rotate", -45, 45, "degrees, counter-clockwise"}, ZAD_FIELD(pose.rotationDeg)},
    Entry{{SettingGroup::Pose, "tilt-x", -30, 30, "degrees, the top edge nearer"}, ZAD_FIELD(pose.tiltXDeg)},
    Entry{{SettingGroup::Pose, "tilt-y", -30, 30, "degrees, the right edge nearer"}, ZAD_FIELD(pose.tiltYDeg)},
    Entry{{SettingGroup::Pose, "shift-x", -4096, 4096, "camera pixels, the panel to the right"},
          ZAD_FIELD(pose.shiftX)},
    Entry{{SettingGroup::Pose, "shift-y", -4096, 4096, "camera pixels, the panel downwards"}, ZAD_FIELD(pose.shiftY)},
    Entry{{SettingGroup::Pose, "fov", 5, 120, "field of view across the width, degrees"},
          ZAD_FIELD(pose.fieldOfViewDeg)},
    Entry{{SettingGroup::Optics, "blur", 0, 10, "defocus, sigma in camera pixels"}, ZAD_FIELD(optics.blur)},
    Entry{{SettingGroup::Optics, "vignette", 0, 0.9, "light lost in the corners"}, ZAD_FIELD(optics.vignetting)},
    Entry{{SettingGroup::Optics, "gradient", 0, 0.9, "light lost across the image"}, ZAD_FIELD(optics.gradient)},
    Entry{{SettingGroup::Optics, "gradient-angle", -360, 360, "degrees, where the light falls off to"},
          ZAD_FIELD(optics.gradientAngleDeg)},
    Entry{{SettingGroup::Optics, "glare", 0, 1, "a reflection's peak, share of white"}, ZAD_FIELD(optics.glare)},
    Entry{{SettingGroup::Optics, "glare-x", 0, 1, "its centre, share of the width"}, ZAD_FIELD(optics.glareX)},
    Entry{{SettingGroup::Optics, "glare-y", 0, 1, "its centre, share of the height"}, ZAD_FIELD(optics.glareY)},
    Entry{{SettingGroup::Optics, "glare-size", 0.01, 1, "its radius, share of the width"},
          ZAD_FIELD(optics.glareSize)},
    Entry{{SettingGroup::Optics, "distortion", -0.5, 0.5, "radial k1, negative for barrel"},
          ZAD_FIELD(optics.distortion)},
    Entry{{SettingGroup::Optics, "exposure", 0.2, 3, "brightness factor"}, ZAD_FIELD(optics.exposure)},
    Entry{{SettingGroup::Optics, "flicker", 0, 0.2, "frame-to-frame spread of the brightness"},
          ZAD_FIELD(optics.flicker)},
    Entry{{SettingGroup::Optics, "noise", 0, 50, "sensor noise at mid-grey, 8-bit levels"}, ZAD_FIELD(optics.noise)},
    Entry{{SettingGroup::Optics, "jpeg", 1, 100, "JPEG quality"}, nullptr},
    Entry{{SettingGroup::Panel, "contrast", 0.05, 1, "a dark dot's darkness"}, ZAD_FIELD(panel.contrast)},
    Entry{{SettingGroup::Panel, "dot-fill", 0.5, 1, "a dot's width, share of the pitch"}, ZAD_FIELD(panel.dotFill)},
    Entry{{SettingGroup::Panel, "dot-variation", 0, 0.5, "dot-to-dot spread of the contrast"},
          ZAD_FIELD(panel.dotVariation)},
    Entry{{SettingGroup::Panel, "margin", 0, 40, "dots of bare glass around the grid"}, ZAD_FIELD(panel.glassMargin)},
    Entry{{SettingGroup::Panel, "bezel", 0, 80, "the bezel's width in dots"}, ZAD_FIELD(panel.bezel)},
};

#undef ZAD_FIELD

// Has to stay below kEntries: objects of one source file are initialised in the order of their
// definitions, and this one copies from that table.
const std::array<SettingInfo, kEntries.size()> kInfos = [] {
    std::array<SettingInfo, kEntries.size()> infos{};
    for (std::size_t i = 0; i < kEntries.size(); ++i) infos[i] = kEntries[i].info;
    return infos;
}();

const char* groupName(SettingGroup group) {
    switch (group) {
    case SettingGroup::Pose: return "pose";
    case SettingGroup::Optics: return "optics";
    case SettingGroup::Panel: return "panel";
    }
    return "";
}

// The whole text must be one number, so "6px" fails because parsing stops before the end.
// from_chars also reads "inf" and "nan"; the finite check matters because a NaN compares false
// with both ends of a range and would pass applyOne()'s test.
std::optional<double> numberOf(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Needs a non-null `error`, which applyPhotoSettings() sees to. `s` is written only after every
// check has passed.
bool applyOne(PhotoSettings& s, SettingGroup group, std::string_view item, std::string* error) {
    const auto equals = item.find('=');
    const std::string_view name = item.substr(0, equals);
    const Entry* entry = nullptr;
    for (const auto& e : kEntries)
        if (e.info.group == group && e.info.name == name) entry = &e;
    // Without an equals sign the name is the whole item and may well match an entry, as "blur"
    // does, so the missing sign is tested separately.
    if (!entry || equals == std::string_view::npos) {
        std::string names;
        for (const auto& e : kEntries)
            if (e.info.group == group) names += (names.empty() ? "" : ", ") + std::string(e.info.name);
        *error = "\"" + std::string(item) + "\" is no " + groupName(group) + " setting: expected NAME=VALUE with " +
                 names;
        return false;
    }
    const auto value = numberOf(item.substr(equals + 1));
    const bool whole = entry->field == nullptr;
    // For the JPEG quality, "85.5" lies within 1 to 100 but differs from its floor of 85, so it is
    // refused.
    if (!value || *value < entry->info.low || *value > entry->info.high || (whole && *value != std::floor(*value))) {
        *error = std::string(name) + " must be " + (whole ? "a whole number" : "a number") + " from " +
                 shown(entry->info.low) + " to " + shown(entry->info.high) + ", got \"" +
                 std::string(item.substr(equals + 1)) + "\"";
        return false;
    }
    if (whole)
        s.optics.jpegQuality = int(*value);
    else
        entry->field(s) = *value;
    return true;
}

}  // namespace

std::span<const SettingInfo> photoSettingNames() { return kInfos; }

// All or nothing: "blur=1,noise=99" changes the copy's blur, then fails on noise above 50, and the
// caller's blur stays. A name given twice takes its last value. An empty list or a trailing comma
// yields an empty item, which is an error.
bool applyPhotoSettings(PhotoSettings& settings, SettingGroup group, std::string_view list, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    PhotoSettings changed = settings;
    for (;;) {
        const auto comma = list.find(',');
        if (!applyOne(changed, group, list.substr(0, comma), error)) return false;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    settings = changed;
    return true;
}

// Splits at the first "x"; a second one stays in the height's text and fails the end check. A
// number too big for int is refused through its error code. The outputs are written only on
// success.
bool parsePhotoSize(std::string_view text, int* width, int* height) {
    const auto x = text.find('x');
    if (x == std::string_view::npos) return false;
    int w = 0, h = 0;
    const std::string_view ws = text.substr(0, x), hs = text.substr(x + 1);
    const auto a = std::from_chars(ws.data(), ws.data() + ws.size(), w);
    const auto b = std::from_chars(hs.data(), hs.data() + hs.size(), h);
    if (ws.empty() || hs.empty() || a.ec != std::errc() || a.ptr != ws.data() + ws.size() || b.ec != std::errc() ||
        b.ptr != hs.data() + hs.size())
        return false;
    if (w < kMinPhotoSide || w > kMaxPhotoSide || h < kMinPhotoSide || h > kMaxPhotoSide) return false;
    *width = w;
    *height = h;
    return true;
}

std::string describeSettings(SettingGroup group, std::string_view indent) {
    std::string text;
    PhotoSettings defaults;
    for (const auto& e : kEntries) {
        if (e.info.group != group) continue;
        const double initial = e.field ? e.field(defaults) : defaults.optics.jpegQuality;
        std::string line = std::string(indent) + std::string(e.info.name) + "=" + shown(e.info.low) + ".." +
                           shown(e.info.high);
        // Meanings line up 22 characters after the indent: "blur=0..10" takes 10 and is padded.
        // "gradient-angle=-360..360" takes 24, so it gets a single space and its meaning starts
        // further right.
        line.resize(std::max<std::size_t>(line.size() + 1, indent.size() + 22), ' ');
        text += line + std::string(e.info.meaning) + " (" + shown(initial) + ")\n";
    }
    return text;
}

}  // namespace sim::camera
