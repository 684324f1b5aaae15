/*
 * Turns the command line into one Options or one failure message. parseOptions walks the arguments
 * once, tests each value as it is read and returns at the first that does not fit; the rules that
 * join several options are checked after the walk. setPort sorts a PORT into its kind, both while
 * parsing and in forPort, which narrows the parsed Options to a single PORT and its unit. forPort
 * therefore relies on parseOptions having accepted every PORT first.
 */
#include "tools/kelvo-check/options.h"

#include "base/visible_text.h"
#include "sim/line/device_termios.h"
#include "sim/wire/line_timing.h"
#include "tools/kelvo-check/utf8_text.h"
#include "tools/records/fleet_address.h"
#include "tools/records/station_store.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace kelvo_check {

// The defaults and group names are plain text here, not taken from the code: 19200 and 1000 also
// stand in Options, and the groups in kGroupList. A change to one of them must be made in both
// places.
const char* const kUsage =
    "usage: kelvo-check [PORT...] [--baud N] [--report DIR] [--junit FILE] [--json FILE]\n"
    "                   [--unit ID] [--station NAME] [--operator NAME] [--erase]\n"
    "                   [--only GROUP|STEP...] [--rerun-failed RECORD] [--list]\n"
    "                   [--stop-on-fail] [--reply-ms MS] [--erase-ms MS]\n"
    "                   [--db PATH|off] [--phase prod|engr|golden|known-bad] [--push URL]\n"
    "                   [--confirm [--http [HOST:]PORT]]\n"
    "  PORT              a serial device (/dev/ttyUSB0), tcp:HOST:PORT,\n"
    "                    rfc2217://HOST:PORT (a serial port on another machine), or display\n"
    "                    (the default: the built-in emulator, which checks the check);\n"
    "                    several PORTs are checked at once, each on its own\n"
    "  --baud N          the line's speed (default 19200; 8N1, DTR and RTS raised)\n"
    "  --report DIR      write DIR/index.html: summary, and per step the commands,\n"
    "                    the expected picture (a PNG beside it) and the replies\n"
    "  --junit FILE      write JUnit XML, a suite per panel, a test case per step\n"
    "  --json FILE       write the unit's record as JSON (its schema: see the manual)\n"
    "  --unit ID         the unit checked (its serial number), into every output;\n"
    "                    once per PORT, in the same order\n"
    "  --station NAME    the station it was checked on\n"
    "  --operator NAME   who checked it\n"
    "  --db PATH|off     keep every panel's run in the station's records, an SQLite\n"
    "                    file (default $XDG_STATE_HOME/kelvo-check/records.sqlite,\n"
    "                    else ~/.local/state/kelvo-check/records.sqlite); off: keep none.\n"
    "                    A run that cannot be kept ends the check with status 2\n"
    "  --phase PHASE     what the run is: prod (the default; it counts in yield),\n"
    "                    engr, or a reference sample: golden (must pass) or\n"
    "                    known-bad (must fail)\n"
    "  --push URL        then send the station's runs not yet sent to the fleet's\n"
    "                    PostgreSQL (default $KELVO_RECORDS_URL), within 3 s; a\n"
    "                    server that is not reached is said, the runs stay pending\n"
    "  -x, --stop-on-fail  stop at the first failed step; the rest are not run\n"
    "  --erase           also erase the panel's EEPROM (EE), destroying what it stores\n"
    "  --only GROUP|STEP...  run only these groups (link text graphics cursor-modes\n"
    "                    line-rate recovery eeprom) and steps (by id, as --list\n"
    "                    names them: graphics.line-replace); comma-separated too\n"
    "  --rerun-failed RECORD  run the steps that failed or did not run in RECORD\n"
    "                    (an earlier --json record of the same units)\n"
    "  --list            print the steps chosen (number, id, group, what it checks)\n"
    "                    and end, opening no port\n"
    "  --reply-ms MS     how long any reply may take after its own line time\n"
    "                    (default 1000)\n"
    "  --erase-ms MS     how long the erase may take before its ACK (default 30000)\n"
    "  --confirm         after each step that draws, show the expected screen and ask\n"
    "                    whether the panel shows it: y, n (a note may follow) or q;\n"
    "                    from the terminal, or from standard input's lines; with\n"
    "                    several PORTs, panel by panel\n"
    "  --http [HOST:]PORT  also show it to web browsers (HOST defaults to 127.0.0.1)\n"
    "  --version         print the version and end\n"
    "  --help            print this and end\n"
    "exit status: 0 every step of every panel passed, 1 a step failed, 2 a panel's\n"
    "check could not run, 128 + N after signal N\n";

namespace {


// A speed that the UART reaches with a whole divisor and that is a serial
// device's standard speed: 50 ... 115200.
bool usableBaud(long baud) {
    // The test for zero comes first because the remainder divides by baud. 19200 gives divisor 6
    // and goes on; 110 leaves a remainder and is refused; 14400 divides evenly, to 8, so only the
    // second test can tell that it is no standard speed.
    if (baud <= 0 || sim::kBaudAtDivisorOne % baud != 0) return false;
    return sim::deviceSpeedFor(uint32_t(sim::kBaudAtDivisorOne / baud)).exact;
}

// tcp:HOST:PORT, HOST perhaps in brackets (an IPv6 address).
bool setTcp(Options& o, std::string_view where) {
    // The last colon parts host from port, since an IPv6 address has colons of its own:
    // "[::1]:5000" splits into "[::1]" and "5000", and the brackets then come off to leave "::1".
    // ":5000" has its colon at 0, so no host, and is refused.
    const auto colon = where.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view host = where.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // The port is tested as a number but kept as text, which is what the links take. Both tests
    // come before the first assignment, so a refused address leaves o.host and o.tcpPort as they
    // were.
    if (host.empty() || !tools::wholeNumber(where.substr(colon + 1), 1, 65535)) return false;
    o.host = std::string(host);
    o.tcpPort = std::string(where.substr(colon + 1));
    return true;
}

// Shown in the messages only; groupById decides what a group is, so a new group has to be added
// here as well.
constexpr const char* kGroupList = "link text graphics cursor-modes line-rate recovery eeprom";

// Groups and step ids, comma-separated.  `unknown`, when given, gets the
// name that is neither.
bool addChoice(Options& o, std::string_view list, std::string* unknown = nullptr) {
    // On false, the names before the unknown one have already been added to o.only:
    // "link,nonsense" leaves link chosen. The callers allow for this, as parseOptions gives up on
    // a failure and isChoiceList works on a scratch object.
    if (list.empty() && unknown) *unknown = "";
    while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        // Groups are looked up before step ids, so a name that was both would choose the whole
        // group. Both go into sets, where a name given twice counts once.
        if (const auto group = groupById(name)) {
            o.only.groups.insert(*group);
        } else if (const auto step = stepById(name)) {
            o.only.ids.insert(step->id);
        } else {
            if (unknown) *unknown = std::string(name);
            return false;
        }
        // Without a comma the rest becomes empty and the loop ends. A comma at the end does the
        // same, so "link," is taken as "link".
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return true;
}

// What names a unit, a station or an operator goes into every output and
// onto the operator's terminal: a line of printable text of a sensible
// length.  UTF-8 only, so that every output keeps the same name (the record
// would replace a stray byte, which would make two units' serial numbers
// one); no control character of any kind, C1 too (U+009B is a terminal's
// CSI), and no bidirectional control, which would make the name read as
// another on the terminal or the page: a scanned label must not drive them.
constexpr std::size_t kMaxNameBytes = 128;
// Says in words what kMaxNameBytes and forbiddenInName enforce; the three must be changed
// together.
constexpr const char* kNameRule =
    "a name of 1 to 128 bytes of UTF-8 without control characters (C0, DEL, C1 U+0080-U+009F) or bidirectional "
    "controls (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069)";

bool forbiddenInName(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Empty when `text` is a usable name, else what is wrong with it.
std::string nameProblem(std::string_view text) {
    // The order matters: codePointsOf is reached only with text that is valid UTF-8 and at most
    // 128 bytes long. The limit counts bytes, not characters, so a name of 65 two-byte letters,
    // 130 bytes, is too long.
    if (text.empty()) return "it is empty";
    if (text.size() > kMaxNameBytes) return "it has " + std::to_string(text.size()) + " bytes";
    if (!isUtf8(text)) return "it is no UTF-8";
    const std::u32string points = codePointsOf(text);
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!forbiddenInName(points[i])) continue;
        // Names the code point instead of printing it, so the message itself carries no control
        // character. An escape byte after "A" gives "U+001B, character 2, is a control character";
        // the position counts code points from 1. The longest code, "U+10FFFF", fits the buffer
        // with room to spare.
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", unsigned(points[i]));
        return std::string(code) + ", character " + std::to_string(i + 1) + ", is a " +
               (points[i] <= 0x9F ? "control character" : "bidirectional control");
    }
    return {};
}

// Asks whether the next argument still belongs to --only, without touching the real options. Empty
// text needs its own test because addChoice returns true for it.
bool isChoiceList(std::string_view text) {
    Options scratch;
    return !text.empty() && addChoice(scratch, text);
}

}  // namespace

// Every failure returns before result.options is set at the end, so a half-filled o never gets
// out.
ParseResult parseOptions(int argc, char** argv) {
    ParseResult result;
    Options o;
    bool portGiven = false;
    for (tools::Arguments args(argc, argv); args.next();) {
        const std::string_view arg = args.current();
        // Ends the parse where it stands: the arguments after it are not read and the checks below
        // the loop do not run.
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
        } else if (arg == "--json") {
            auto v = args.nonEmptyValue();
            if (!v) return result.fail("--json needs a file path");
            o.jsonPath = std::string(*v);
        } else if (arg == "--unit" || arg == "--station" || arg == "--operator") {
            // A missing value and a bad one get different messages: the first states only the
            // rule, the second also says what is wrong with the name.
            auto v = args.value();
            if (!v) return result.fail(std::string(arg) + " needs " + kNameRule);
            if (const std::string why = nameProblem(*v); !why.empty())
                return result.fail(std::string(arg) + ": " + why + "; it needs " + kNameRule);
            // Units add up, one for each --unit, to be matched with the PORTs later; a second
            // --station or --operator replaces the first. The conditional expression picks the
            // field that is assigned to.
            if (arg == "--unit") o.units.emplace_back(*v);
            else (arg == "--station" ? o.station : o.operatorName) = std::string(*v);
        } else if (arg == "--stop-on-fail" || arg == "-x") {
            o.stopOnFail = true;
        } else if (arg == "--erase") {
            o.erase = true;
        } else if (arg == "--confirm") {
            o.confirm = true;
        } else if (arg == "--http") {
            auto v = args.value();
            // This text serves when the value is missing; parseViewAddress is given it to fill in
            // when the value is there but cannot be used.
            std::string why = "needs [HOST:]PORT";
            if (!v || !(o.http = sim::view::parseViewAddress(*v, &why)))
                return result.fail("--http: " + sim::visibleText(why));
        } else if (arg == "--only") {
            // The first value must be a valid list, otherwise the parse fails. Further arguments
            // are taken as long as they are valid lists too, and the first that is not goes back
            // to the main loop: in "--only link text /dev/ttyUSB0" the device becomes a PORT. A
            // misspelt second group is therefore read as a PORT as well.
            auto v = args.value();
            std::string unknown;
            if (!v)
                return result.fail(std::string("--only needs one or more groups or step ids: the groups are ") +
                                   kGroupList + "; --list names the steps");
            if (!addChoice(o, *v, &unknown))
                return result.fail("--only: no group or step is named " + sim::visibleText("\"" + unknown + "\"") +
                                   "; the groups are: " + kGroupList + "; --list names the steps");
            while (args.peek() && isChoiceList(*args.peek())) addChoice(o, *args.value());
        } else if (arg == "--rerun-failed") {
            auto v = args.nonEmptyValue();
            if (!v) return result.fail("--rerun-failed needs the path of an earlier run's record (--json)");
            o.rerunRecord = std::string(*v);
        } else if (arg == "--list") {
            o.list = true;
        } else if (arg == "--db") {
            auto v = args.nonEmptyValue();
            if (!v) return result.fail("--db needs the path of the station's records, or off to keep none");
            // "off" is stored like a path; it is told apart by comparing with
            // records::kNoDatabase, as the --push check below does.
            o.database = std::string(*v);
        } else if (arg == "--phase") {
            auto v = args.value();
            const auto phase = v ? records::phaseNamed(*v) : std::nullopt;
            if (!phase) return result.fail("--phase needs prod, engr, golden or known-bad");
            o.phase = *phase;
        } else if (arg == "--push") {
            auto v = args.nonEmptyValue();
            if (!v || !records::isServerAddress(*v))
                return result.fail("--push needs the fleet's server as a postgresql:// URL");
            o.pushTo = std::string(*v);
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
        } else {
            // A device or a connection checked twice would be two checks
            // on one line; the built-in display is one per PORT.
            if (arg != "display" && std::find(o.ports.begin(), o.ports.end(), arg) != o.ports.end())
                return result.fail("PORT " + sim::visibleText(arg) + " is given twice");
            // Each PORT is tried on a scratch object, so that o keeps the kind, host and port
            // number of the first one. The others are kept only as text in o.ports, and forPort
            // works out their parts again.
            Options scratch;
            if (const std::string why = setPort(scratch, arg); !why.empty()) return result.fail(why);
            if (!portGiven) setPort(o, arg);
            portGiven = true;
            o.ports.emplace_back(arg);
        }
    }
    // From here on the whole command line is known, so the checks hold whatever order the options
    // came in. With no PORT given, the default "display" becomes the one entry, and o.ports is
    // never empty below.
    if (o.ports.empty()) o.ports.push_back(o.port);
    if (o.ports.size() > kMaxPorts)
        return result.fail("at most " + std::to_string(kMaxPorts) + " PORTs at once, got " +
                           std::to_string(o.ports.size()));
    // Two units for three ports end here. A single unit for several ports passes this test and is
    // caught after the search for duplicates; no unit at all is allowed.
    if (o.units.size() > 1 && o.units.size() != o.ports.size())
        return result.fail("--unit is given once per PORT, in the same order: " + std::to_string(o.units.size()) +
                           " units for " + std::to_string(o.ports.size()) + (o.ports.size() == 1 ? " port" : " ports"));
    // Compares each unit with those before it only; for the first, that range is empty. The counts
    // already match or there is just one unit, so at most kMaxPorts names are compared.
    for (std::size_t i = 0; i < o.units.size(); ++i)
        if (std::find(o.units.begin(), o.units.begin() + long(i), o.units[i]) != o.units.begin() + long(i))
            return result.fail("--unit " + sim::visibleText(o.units[i]) +
                               " is given twice: each panel is a unit of its own, and the reports and the record "
                               "name each by it");
    if (o.units.size() == 1 && o.ports.size() > 1)
        return result.fail("--unit is given once per PORT, in the same order: 1 unit for " +
                           std::to_string(o.ports.size()) + " ports");
    // Both options choose steps, and no rule says which would win, so they exclude each other.
    if (!o.rerunRecord.empty() && !o.only.everything())
        return result.fail("--rerun-failed chooses the steps from the record: it takes no --only");
    if (!o.pushTo.empty() && o.database == records::kNoDatabase)
        return result.fail("--push sends the runs the station's records keep: it needs them, not --db off");
    if (o.http && !o.confirm)
        return result.fail("--http shows the expected screen while --confirm asks: it needs --confirm");
    result.options = o;
    return result;
}

// PORT as given: the built-in display, tcp:HOST:PORT, rfc2217://HOST:PORT or
// a device; empty,
// else why not.
std::string setPort(Options& o, std::string_view arg) {
    // Set before the tests, so after a failure o.port holds the refused text while kind is
    // unchanged. parseOptions avoids that by trying a scratch object first.
    o.port = std::string(arg);
    if (arg == "display") {
        o.kind = PortKind::kBuiltIn;
    } else if (arg.substr(0, 4) == "tcp:") {
        // kind is set only after the address has been accepted. A PORT shorter than the prefix
        // just fails the comparison, as substr cuts at the end of the text.
        if (!setTcp(o, arg.substr(4))) return "PORT tcp:HOST:PORT needs a host and a port from 1 to 65535";
        o.kind = PortKind::kTcp;
    } else if (arg.substr(0, 10) == "rfc2217://") {
        if (!setTcp(o, arg.substr(10))) return "PORT rfc2217://HOST:PORT needs a host and a port from 1 to 65535";
        o.kind = PortKind::kRfc2217;
    } else if (arg.empty()) {
        return "PORT is empty";
    } else {
        // Whatever matched no form above is taken as a device path, "TCP:host:5000" in capitals
        // too; whether it exists shows only on opening. host and tcpPort are not cleared here or
        // for the display, and openLink reads them only for the two network kinds.
        o.kind = PortKind::kDevice;
    }
    return {};
}

// An index past the last PORT makes at() throw std::out_of_range. The result of setPort is not
// looked at, since parseOptions has already accepted the same text.
Options forPort(const Options& options, std::size_t index) {
    Options one = options;
    setPort(one, options.ports.at(index));
    one.ports = {options.ports.at(index)};
    one.units.clear();
    // With ports A and B and units 17 and 18, index 1 gives B and 18 alone. When no units were
    // given the list stays empty.
    if (index < options.units.size()) one.units.push_back(options.units[index]);
    return one;
}

}  // namespace kelvo_check
