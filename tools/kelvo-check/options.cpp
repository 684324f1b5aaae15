#include "tools/kelvo-check/options.h"

#include "sim/display/visible_text.h"
#include "sim/line/device_termios.h"
#include "sim/wire/line_timing.h"

#include <string_view>

namespace kelvo_check {

const char* const kUsage =
    "usage: kelvo-check [PORT] [--baud N] [--report DIR] [--junit FILE] [--erase]\n"
    "                   [--only GROUP...] [--reply-ms MS] [--erase-ms MS]\n"
    "                   [--confirm [--http [HOST:]PORT]]\n"
    "  PORT              a serial device (/dev/ttyUSB0), tcp:HOST:PORT, or display\n"
    "                    (the default: the built-in emulator, which checks the check)\n"
    "  --baud N          the line's speed (default 19200; 8N1, DTR and RTS raised)\n"
    "  --report DIR      write DIR/index.html: summary, and per step the commands,\n"
    "                    the expected picture and the replies\n"
    "  --junit FILE      write JUnit XML, one test case per step\n"
    "  --erase           also erase the panel's EEPROM (EE), destroying what it stores\n"
    "  --only GROUP...   run only these groups: link text graphics cursor-modes\n"
    "                    line-rate recovery eeprom\n"
    "  --reply-ms MS     how long any reply may take (default 1000)\n"
    "  --erase-ms MS     how long the erase may take before its ACK (default 30000)\n"
    "  --confirm         after each step that draws, show the expected screen and ask\n"
    "                    whether the panel shows it: y, n (a note may follow) or q;\n"
    "                    from the terminal, or from standard input's lines\n"
    "  --http [HOST:]PORT  also show it to web browsers (HOST defaults to 127.0.0.1)\n"
    "  --version         print the version and end\n"
    "  --help            print this and end\n"
    "exit status: 0 every step passed, 1 a step failed, 2 the check could not run,\n"
    "128 + N after signal N\n";

namespace {


// A speed that the UART reaches with a whole divisor and that is a serial
// device's standard speed: 50 ... 115200.
bool usableBaud(long baud) {
    if (baud <= 0 || sim::kBaudAtDivisorOne % baud != 0) return false;
    return sim::deviceSpeedFor(uint32_t(sim::kBaudAtDivisorOne / baud)).exact;
}

// tcp:HOST:PORT, HOST perhaps in brackets (an IPv6 address).
bool setTcp(Options& o, std::string_view where) {
    const auto colon = where.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view host = where.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || !tools::wholeNumber(where.substr(colon + 1), 1, 65535)) return false;
    o.host = std::string(host);
    o.tcpPort = std::string(where.substr(colon + 1));
    return true;
}

bool addGroups(Options& o, std::string_view list) {
    while (!list.empty()) {
        const auto comma = list.find(',');
        const auto group = groupById(list.substr(0, comma));
        if (!group) return false;
        o.only.insert(*group);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return true;
}

bool isGroupList(std::string_view text) {
    Options scratch;
    return !text.empty() && addGroups(scratch, text);
}

}  // namespace

ParseResult parseOptions(int argc, char** argv) {
    ParseResult result;
    Options o;
    bool portGiven = false;
    for (tools::Arguments args(argc, argv); args.next();) {
        const std::string_view arg = args.current();
        if (tools::takeToolWide(arg, result)) {
            return result;
        } else if (arg == "--baud") {
            auto n = args.number(1, sim::kBaudAtDivisorOne);
            if (!n || !usableBaud(*n))
                return result.fail("--baud needs a standard speed that 115200 divides: 50, 75, 150, 200, 300, 600, "
                                   "1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600 or 115200");
            o.baud = uint32_t(*n);
        } else if (arg == "--report") {
            auto v = args.nonEmptyValue();
            if (!v) return result.fail("--report needs a folder");
            o.reportDir = std::string(*v);
        } else if (arg == "--junit") {
            auto v = args.nonEmptyValue();
            if (!v) return result.fail("--junit needs a file path");
            o.junitPath = std::string(*v);
        } else if (arg == "--erase") {
            o.erase = true;
        } else if (arg == "--confirm") {
            o.confirm = true;
        } else if (arg == "--http") {
            auto v = args.value();
            std::string why = "needs [HOST:]PORT";
            if (!v || !(o.http = sim::view::parseViewAddress(*v, &why)))
                return result.fail("--http: " + sim::visibleText(why));
        } else if (arg == "--only") {
            auto v = args.value();
            if (!v || !addGroups(o, *v))
                return result.fail(
                    "--only needs one or more of: link text graphics cursor-modes line-rate recovery eeprom");
            while (args.peek() && isGroupList(*args.peek())) addGroups(o, *args.value());
        } else if (arg == "--reply-ms") {
            auto n = args.number(1, 60000);
            if (!n) return result.fail("--reply-ms needs a whole number of milliseconds from 1 to 60000");
            o.replyLimit = std::chrono::milliseconds(*n);
        } else if (arg == "--erase-ms") {
            auto n = args.number(1, 600000);
            if (!n) return result.fail("--erase-ms needs a whole number of milliseconds from 1 to 600000");
            o.eraseLimit = std::chrono::milliseconds(*n);
        } else if (!arg.empty() && arg.front() == '-') {
            return result.fail("unknown option: " + sim::visibleText(arg));
        } else if (portGiven) {
            return result.fail("only one PORT, got " + sim::visibleText(o.port) + " and " + sim::visibleText(arg));
        } else {
            portGiven = true;
            o.port = std::string(arg);
            if (arg == "display") {
                o.kind = PortKind::kBuiltIn;
            } else if (arg.substr(0, 4) == "tcp:") {
                if (!setTcp(o, arg.substr(4)))
                    return result.fail("PORT tcp:HOST:PORT needs a host and a port from 1 to 65535");
                o.kind = PortKind::kTcp;
            } else if (arg.empty()) {
                return result.fail("PORT is empty");
            } else {
                o.kind = PortKind::kDevice;
            }
        }
    }
    if (o.http && !o.confirm)
        return result.fail("--http shows the expected screen while --confirm asks: it needs --confirm");
    result.options = o;
    return result;
}

}  // namespace kelvo_check
