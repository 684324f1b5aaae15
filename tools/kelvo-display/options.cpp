#include "tools/kelvo-display/options.h"

#include "sim/display/png_writer.h"
#include "sim/line/device_termios.h"
#include "sim/wire/line_timing.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

namespace kelvo_display {

const char* const kUsage =
    "usage: kelvo-display (--listen [HOST:]PORT | (--rfc2217 [HOST:]PORT | --device PATH) [--baud N] [--frame DPS])\n"
    "                     [--png PATH [--scale N] [--colours bw|lcd]]\n"
    "                     [--view] [--http [HOST:]PORT] [--log] [--nak] [--erase-ms MS]\n"
    "  --listen [HOST:]PORT  serve one TCP connection at a time as the display\n"
    "                        (HOST defaults to 127.0.0.1; PORT 0 picks a free port)\n"
    "  --rfc2217 [HOST:]PORT the same, as a serial port shared with RFC 2217: the\n"
    "                        panel keeps its own --baud and --frame, and a client\n"
    "                        that sets others gets garbage, as from a real panel\n"
    "  --device PATH         be the display on the serial device at PATH (a port, a\n"
    "                        USB adapter, a pty), locked for the run; waits for it\n"
    "                        while it is away\n"
    "  --baud N              the panel's speed, a standard one (default 19200)\n"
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
    "  --version             print the version and end\n"
    "  --help                print this and end\n";

namespace {


bool setListen(Options& o, std::string_view text) {
    const auto colon = text.rfind(':');
    std::string_view port = colon == std::string_view::npos ? text : text.substr(colon + 1);
    if (colon != std::string_view::npos && colon > 0) {
        std::string_view host = text.substr(0, colon);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        o.host = std::string(host);
    }
    if (!tools::wholeNumber(port, 0, 65535)) return false;
    o.port = std::string(port);
    return true;
}

bool setBaud(Options& o, std::string_view text) {
    const auto bauds = sim::standardBauds();
    const auto baud = tools::wholeNumber(text, 1, int(bauds.back()));
    if (!baud || std::find(bauds.begin(), bauds.end(), uint32_t(*baud)) == bauds.end()) return false;
    o.panelLine.divisor = uint32_t(std::lround(double(sim::kBaudAtDivisorOne) / *baud));
    return true;
}

std::string standardBaudList() {
    const auto bauds = sim::standardBauds();
    std::string list;
    for (std::size_t i = 0; i < bauds.size(); ++i)
        list += (i == 0 ? "" : i + 1 == bauds.size() ? " or " : ", ") + std::to_string(bauds[i]);
    return list;
}

// Data bits, parity and stop bits, as in "8N1" (parity in either case).
bool setFrame(Options& o, std::string_view text) {
    if (text.size() != 3) return false;
    const char data = text[0];
    const char parity = char(std::toupper(static_cast<unsigned char>(text[1])));
    const char stop = text[2];
    if (data < '5' || data > '8' || (parity != 'N' && parity != 'E' && parity != 'O') || (stop != '1' && stop != '2'))
        return false;
    o.panelLine.dataBits = uint8_t(data - '0');
    o.panelLine.parity = parity;
    o.panelLine.stopBits = uint8_t(stop - '0');
    return true;
}

}  // namespace

ParseResult parseOptions(int argc, char** argv) {
    ParseResult result;
    Options o;
    // A display that is there says so on its modem lines, as a terminal does.
    o.panelLine = sim::consoleLineAt(kDefaultPanelBaud);
    bool listenGiven = false;
    bool deviceSettingGiven = false;
    bool scaleGiven = false;
    std::optional<sim::display::PictureColours> colours;
    for (tools::Arguments args(argc, argv); args.next();) {
        const std::string_view arg = args.current();
        if (tools::takeToolWide(arg, result)) {
            return result;
        } else if (arg == "--listen") {
            auto v = args.value();
            if (!v || !setListen(o, *v)) return result.fail("--listen needs [HOST:]PORT with a port from 0 to 65535");
            if (listenGiven) return result.fail("--listen and --rfc2217 exclude each other: the display has one line");
            listenGiven = true;
        } else if (arg == "--rfc2217") {
            auto v = args.value();
            if (!v || !setListen(o, *v)) return result.fail("--rfc2217 needs [HOST:]PORT with a port from 0 to 65535");
            if (listenGiven) return result.fail("--listen and --rfc2217 exclude each other: the display has one line");
            listenGiven = true;
            o.rfc2217 = true;
        } else if (arg == "--device") {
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
            colours = v ? sim::display::parsePictureColours(*v) : std::nullopt;
            if (!colours) return result.fail(std::string(arg) + " needs " + sim::display::kPictureColourNames);
        } else if (arg == "--erase-ms") {
            auto n = args.number(0, 600000);
            if (!n) return result.fail("--erase-ms needs a whole number of milliseconds from 0 to 600000");
            o.eraseTime = std::chrono::milliseconds(*n);
        } else if (arg == "--http") {
            auto v = args.value();
            std::string why = "needs [HOST:]PORT";
            if (!v || !(o.http = sim::view::parseViewAddress(*v, &why))) return result.fail("--http: " + why);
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
    if (listenGiven == deviceGiven) {
        return result.fail(listenGiven ? std::string(o.rfc2217 ? "--rfc2217" : "--listen") +
                                             " and --device exclude each other: the display has one line"
                                       : "--listen [HOST:]PORT, --rfc2217 [HOST:]PORT or --device PATH is required");
    }
    if (deviceSettingGiven && !deviceGiven && !o.rfc2217) {
        return result.fail("--baud and --frame only apply together with --device or --rfc2217: a TCP line has no rate");
    }
    if ((scaleGiven || colours) && o.pngPath.empty()) {
        return result.fail("--scale and --colours only apply together with --png");
    }
    o.pngStyle.colours = colours.value_or(sim::display::defaultPictureColours(o.pngStyle.scale));
    result.options = o;
    return result;
}

}  // namespace kelvo_display
