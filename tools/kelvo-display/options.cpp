/*
 * Turns the command line into one Options value and holds the usage text that goes with it.
 * parseOptions() walks the arguments once; small helpers take apart the compound values and write
 * them into a local Options, while a few flags remember which groups of options turned up. Rules
 * between options are checked after the walk, so it does not matter which of them came first. The
 * local Options reaches the result only at the very end, so a value left half filled by a failed
 * helper is dropped with it.
 */
#include "tools/kelvo-display/options.h"

#include "sim/display/png_writer.h"
#include "sim/line/device_termios.h"
#include "sim/wire/line_timing.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <cmath>
#include <limits>
#include <string_view>

namespace kelvo_display {

namespace {

using sim::camera::SettingGroup;

// Put together at start-up, because the setting lists come from describeSettings(), the same
// module whose applyPhotoSettings() reads those settings back. Each list has to end its own last
// line, since the literal after it begins a new option. describeSettings() runs here before
// main(), so it must not need objects that another source file sets up at start-up.
const std::string kUsageText =
    std::string("usage: kelvo-display (--listen [HOST:]PORT | --rfc2217 [HOST:]PORT | --device PATH [--baud N] [--frame DPS])\n"
    "                     [--png PATH [--scale N] [--colours bw|lcd]]\n"
    "                     [--view] [--http [HOST:]PORT] [--log] [--nak] [--erase-ms MS]\n"
    "                     [--camera [HOST:]PORT [--camera-size WxH] [--camera-rate FPS]\n"
    "                      [--camera-lag MS] [--camera-pose LIST] [--camera-optics LIST]\n"
    "                      [--camera-panel LIST] [--camera-seed N] [--panel-fault FAULT]...]\n"
    "  --listen [HOST:]PORT  serve one TCP connection at a time as the display\n"
    "                        (HOST defaults to 127.0.0.1; PORT 0 picks a free port)\n"
    "  --rfc2217 [HOST:]PORT the same, as a serial port shared with RFC 2217: the\n"
    "                        client's baud rate and frame become the line's\n"
    "  --device PATH         be the display on the serial device at PATH (a port, a\n"
    "                        USB adapter, a pty), locked for the run; waits for it\n"
    "                        while it is away\n"
    "  --baud N              the device's speed, a standard one (default 19200)\n"
    "  --frame DPS           data bits 5-8, parity N, E or O, stop bits 1 or 2\n"
    "                        (default 8N1)\n"
    "  --png PATH            keep a PNG picture of the screen at PATH\n"
    "  --scale N             picture N times larger (1-16)\n"
    "  --colours bw|lcd      black on white, or the panel's colours (--colors the same)\n"
    "                        (default: bw at scale 1, lcd when larger)\n"
    "  --view                draw the screen live in this terminal, fitted to its size\n"
    "  --http [HOST:]PORT    serve the screen live to web browsers (HOST defaults to 127.0.0.1)\n"
    "  --log                 print each decoded command on a line, with the time\n"
    "  --nak                 answer the EEPROM erase (EE) with NAK\n"
    "  --erase-ms MS         how long the EEPROM erase takes (default 1000)\n"
    "  --camera [HOST:]PORT  be a camera over the panel: photos of the screen as an\n"
    "                        MJPEG stream at http://HOST:PORT/stream.mjpg, as a\n"
    "                        station's camera serves them (HOST defaults to 127.0.0.1)\n"
    "  --camera-size WxH     the photos' size (default 1920x1080)\n"
    "  --camera-rate FPS     photos a second, 1-60 (default 15)\n"
    "  --camera-lag MS       how late a photo shows the screen, 0-1000 (default 100)\n"
    "  --camera-pose LIST    NAME=VALUE,... of the camera's place (defaults in brackets)\n") +
    sim::camera::describeSettings(SettingGroup::Pose, "    ") +
    "  --camera-optics LIST  NAME=VALUE,... of the lens, light and sensor\n" +
    sim::camera::describeSettings(SettingGroup::Optics, "    ") +
    "  --camera-panel LIST   NAME=VALUE,... of the panel's glass and dots\n" +
    sim::camera::describeSettings(SettingGroup::Panel, "    ") +
    "  --camera-seed N       the panel's dot-to-dot spread and the noise (default 1)\n"
    "  --panel-fault FAULT   a fault of the panel that the camera sees, repeatable:\n"
    "                        dead:X,Y stuck:X,Y dead-column:X stuck-column:X\n"
    "                        dead-row:Y stuck-row:Y faint:X0,Y0,X1,Y1 (x from the\n"
    "                        left 0-239, y from the bottom 0-63)\n"
    "  --version             print the version and end\n"
    "  --help                print this and end\n";

}  // namespace

// Points into kUsageText's buffer, so it has to stay below that string in this file: objects of
// one file are set up from top to bottom. Until that has happened the pointer is null, so no other
// file's start-up code may use it.
const char* const kUsage = kUsageText.c_str();

namespace {


// Splits at the last colon, so that an IPv6 host keeps its own: "[::1]:5000" gives host "::1" and
// port "5000". With "5000" or ":5000" no host is named and o.host keeps its default. The host is
// stored before the port is checked, so after false the caller must give up on `o`, as
// parseOptions() does.
bool setListen(Options& o, std::string_view text) {
    const auto colon = text.rfind(':');
    std::string_view port = colon == std::string_view::npos ? text : text.substr(colon + 1);
    if (colon != std::string_view::npos && colon > 0) {
        std::string_view host = text.substr(0, colon);
        // The brackets only mark where an IPv6 address ends and are not part of it. The size test
        // leaves an empty pair "[]" as it stands.
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        o.host = std::string(host);
    }
    // Only whether a number came back counts, not its value, so port 0 passes. The port is kept as
    // text, the form Options holds it in.
    if (!tools::wholeNumber(port, 0, 65535)) return false;
    o.port = std::string(port);
    return true;
}

// Stores the speed as a divisor of kBaudAtDivisorOne, rounded to the nearest whole one, and leaves
// the rest of deviceLine alone, so --baud and --frame can come in either order.
bool setBaud(Options& o, std::string_view text) {
    const auto bauds = sim::standardBauds();
    // The last standard speed serves as the upper limit, which needs standardBauds() in ascending
    // order. The lower limit of 1 keeps the division below from dividing by zero. A number between
    // two standard speeds passes this range and is turned down by the find.
    const auto baud = tools::wholeNumber(text, 1, int(bauds.back()));
    if (!baud || std::find(bauds.begin(), bauds.end(), uint32_t(*baud)) == bauds.end()) return false;
    o.deviceLine.divisor = uint32_t(std::lround(double(sim::kBaudAtDivisorOne) / *baud));
    return true;
}

// Words the list for the error message of --baud: 9600, 19200 and 38400 would read "9600, 19200 or
// 38400". The first entry is tested before the last, so a list of one gets no separator.
std::string standardBaudList() {
    const auto bauds = sim::standardBauds();
    std::string list;
    for (std::size_t i = 0; i < bauds.size(); ++i)
        list += (i == 0 ? "" : i + 1 == bauds.size() ? " or " : ", ") + std::to_string(bauds[i]);
    return list;
}

// Data bits, parity and stop bits, as in "8N1" (parity in either case).
bool setFrame(Options& o, std::string_view text) {
    // Exactly three characters, which makes the fixed indexes below valid.
    if (text.size() != 3) return false;
    const char data = text[0];
    // The cast matters: std::toupper() is undefined for a negative value, which a plain char can
    // hold for a byte outside ASCII.
    const char parity = char(std::toupper(static_cast<unsigned char>(text[1])));
    const char stop = text[2];
    if (data < '5' || data > '8' || (parity != 'N' && parity != 'E' && parity != 'O') || (stop != '1' && stop != '2'))
        return false;
    // Reached only when all three characters are good, so a bad frame changes nothing. "7e2" gives
    // 7 data bits, parity 'E' and 2 stop bits.
    o.deviceLine.dataBits = uint8_t(data - '0');
    o.deviceLine.parity = parity;
    o.deviceLine.stopBits = uint8_t(stop - '0');
    return true;
}

}  // namespace

// Stops at the first argument that fails, and its message is the one returned. Except where noted,
// an option given again replaces its earlier value. On success result.options is set, with either
// a TCP port or a device path, not both.
ParseResult parseOptions(int argc, char** argv) {
    ParseResult result;
    Options o;
    // A display that is there says so on its modem lines, as a terminal does.
    o.deviceLine = sim::consoleLineAt(kDefaultDeviceBaud);
    // These flags record that an option was given, which its value cannot tell: "--baud 19200"
    // asks for what is the default anyway. The checks after the loop rely on them.
    bool listenGiven = false;
    bool deviceSettingGiven = false;
    bool scaleGiven = false;
    bool cameraSettingGiven = false;
    // Empty until --colours is given, because the default depends on the scale, which may come
    // later on the command line.
    std::optional<sim::display::PictureColours> colours;
    for (tools::Arguments args(argc, argv); args.next();) {
        const std::string_view arg = args.current();
        // Options shared by the tools are answered first and fill the result themselves. Returning
        // at once skips the checks after the loop, so they work without any line option.
        if (tools::takeToolWide(arg, result)) {
            return result;
        } else if (arg == "--listen") {
            auto v = args.value();
            if (!v || !setListen(o, *v)) return result.fail("--listen needs [HOST:]PORT with a port from 0 to 65535");
            // Both network options write the same host and port, so they share one flag, and a
            // second of either ends the parse here.
            if (listenGiven) return result.fail("--listen and --rfc2217 exclude each other: the display has one line");
            listenGiven = true;
        } else if (arg == "--rfc2217") {
            auto v = args.value();
            if (!v || !setListen(o, *v)) return result.fail("--rfc2217 needs [HOST:]PORT with a port from 0 to 65535");
            if (listenGiven) return result.fail("--listen and --rfc2217 exclude each other: the display has one line");
            listenGiven = true;
            o.rfc2217 = true;
        } else if (arg == "--device") {
            // An empty path has to be refused, because after the loop an empty devicePath means
            // that --device was not given. The same holds for --png and pngPath.
            auto v = args.nonEmptyValue();
            if (!v) return result.fail("--device needs the path of a serial device");
            o.devicePath = std::string(*v);
        } else if (arg == "--baud") {
            auto v = args.value();
            if (!v || !setBaud(o, *v)) return result.fail("--baud needs a standard speed: " + standardBaudList());
            deviceSettingGiven = true;
        } else if (arg == "--frame") {
            auto v = args.value();
            if (!v || !setFrame(o, *v))
                return result.fail(
                    "--frame needs data bits 5-8, parity N, E or O and stop bits 1 or 2, such as 8N1 or 7E2");
            deviceSettingGiven = true;
        } else if (arg == "--png") {
            auto v = args.nonEmptyValue();
            if (!v) return result.fail("--png needs a file path");
            o.pngPath = std::string(*v);
        } else if (arg == "--scale") {
            auto n = args.number(1, sim::display::kMaxPngScale);
            if (!n)
                return result.fail("--scale needs a whole number from 1 to " +
                                   std::to_string(sim::display::kMaxPngScale));
            o.pngStyle.scale = *n;
            scaleGiven = true;
        } else if (arg == "--colours" || arg == "--colors") {
            auto v = args.value();
            // A missing value and an unknown name both end as nullopt, so one message covers them.
            // It quotes `arg`, and so the spelling the user typed.
            colours = v ? sim::display::parsePictureColours(*v) : std::nullopt;
            if (!colours) return result.fail(std::string(arg) + " needs " + sim::display::kPictureColourNames);
        } else if (arg == "--erase-ms") {
            auto n = args.number(0, 600000);
            if (!n) return result.fail("--erase-ms needs a whole number of milliseconds from 0 to 600000");
            o.eraseTime = std::chrono::milliseconds(*n);
        } else if (arg == "--http") {
            auto v = args.value();
            // The text for a missing value; when there is one, parseViewAddress() gets `why` to
            // say what is wrong with it. --camera, the setting lists and --panel-fault use the
            // same pattern.
            std::string why = "needs [HOST:]PORT";
            // The assignment inside the condition is meant: it stores the address and tests in one
            // go whether there is one.
            if (!v || !(o.http = sim::view::parseViewAddress(*v, &why))) return result.fail("--http: " + why);
        } else if (arg == "--camera") {
            auto v = args.value();
            std::string why = "needs [HOST:]PORT";
            if (!v || !(o.camera = sim::view::parseViewAddress(*v, &why))) return result.fail("--camera: " + why);
        } else if (arg == "--camera-size") {
            auto v = args.value();
            if (!v || !sim::camera::parsePhotoSize(*v, &o.photo.width, &o.photo.height))
                return result.fail("--camera-size needs WIDTHxHEIGHT, each from " +
                                   std::to_string(sim::camera::kMinPhotoSide) + " to " +
                                   std::to_string(sim::camera::kMaxPhotoSide) + ", such as 1280x720");
            cameraSettingGiven = true;
        } else if (arg == "--camera-rate") {
            auto n = args.number(sim::camera::kMinFramesPerSecond, sim::camera::kMaxFramesPerSecond);
            if (!n)
                return result.fail("--camera-rate needs a whole number of photos a second from " +
                                   std::to_string(sim::camera::kMinFramesPerSecond) + " to " +
                                   std::to_string(sim::camera::kMaxFramesPerSecond));
            o.cameraTiming.framesPerSecond = int(*n);
            cameraSettingGiven = true;
        } else if (arg == "--camera-lag") {
            // The limit comes from kMaxLag, and so does the number in the message, so the two
            // cannot drift apart. The size and rate options do the same with their own constants.
            auto n = args.number(0, sim::camera::kMaxLag.count());
            if (!n)
                return result.fail("--camera-lag needs a whole number of milliseconds from 0 to " +
                                   std::to_string(sim::camera::kMaxLag.count()));
            o.cameraTiming.lag = std::chrono::milliseconds(*n);
            cameraSettingGiven = true;
        } else if (arg == "--camera-pose" || arg == "--camera-optics" || arg == "--camera-panel") {
            // The three options differ only in the group of settings they may name, so they share
            // one branch.
            const SettingGroup group = arg == "--camera-pose"     ? SettingGroup::Pose
                                       : arg == "--camera-optics" ? SettingGroup::Optics
                                                                  : SettingGroup::Panel;
            auto v = args.value();
            std::string why = "needs NAME=VALUE[,NAME=VALUE...]";
            // Works on o.photo in place, so settings from several of these options add up.
            if (!v || !sim::camera::applyPhotoSettings(o.photo, group, *v, &why))
                return result.fail(std::string(arg) + ": " + why);
            cameraSettingGiven = true;
        } else if (arg == "--camera-seed") {
            // The upper limit is the largest long, so the cast to uint64_t below never meets a
            // negative number.
            auto n = args.number(0, std::numeric_limits<long>::max());
            if (!n) return result.fail("--camera-seed needs a whole number from 0");
            o.photo.seed = uint64_t(*n);
            cameraSettingGiven = true;
        } else if (arg == "--panel-fault") {
            auto v = args.value();
            std::string why = "needs " + std::string(sim::camera::kPanelFaultForms);
            const auto fault = v ? sim::camera::parsePanelFault(*v, &why) : std::nullopt;
            if (!fault) return result.fail("--panel-fault: " + why);
            // Repeatable: each fault joins the list, in the order given.
            o.panelFaults.push_back(*fault);
            cameraSettingGiven = true;
        } else if (arg == "--view") {
            o.view = true;
        } else if (arg == "--log") {
            o.log = true;
        } else if (arg == "--nak") {
            o.nak = true;
        } else {
            return result.fail("unknown argument: " + std::string(arg));
        }
    }
    const bool deviceGiven = !o.devicePath.empty();
    // Equal means both or neither, and exactly one is needed. With both, listenGiven is true and
    // the message names the network option that was used; with neither, it lists the choices.
    if (listenGiven == deviceGiven) {
        return result.fail(listenGiven ? std::string(o.rfc2217 ? "--rfc2217" : "--listen") +
                                             " and --device exclude each other: the display has one line"
                                       : "--listen [HOST:]PORT, --rfc2217 [HOST:]PORT or --device PATH is required");
    }
    if (deviceSettingGiven && !deviceGiven) {
        return result.fail("--baud and --frame only apply together with --device");
    }
    // Picture settings without a picture are an error rather than silently ignored. The test comes
    // after the loop, so "--scale 4 --png out.png" is fine.
    if ((scaleGiven || colours) && o.pngPath.empty()) {
        return result.fail("--scale and --colours only apply together with --png");
    }
    // o.camera doubles as the sign that --camera was given.
    if (cameraSettingGiven && !o.camera) {
        return result.fail("--camera-size, --camera-rate, --camera-lag, --camera-pose, --camera-optics, "
                           "--camera-panel, --camera-seed and --panel-fault only apply together with --camera");
    }
    // Chosen only now that the scale is final; colours the user named win over the default.
    o.pngStyle.colours = colours.value_or(sim::display::defaultPictureColours(o.pngStyle.scale));
    result.options = o;
    return result;
}

}  // namespace kelvo_display
