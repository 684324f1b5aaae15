#include "sim/line/far_end_setting.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>

#include "base/visible_text.h"

namespace sim {

namespace {

// Decimal, 1 to 65535: a wider number would wrap in the socket address.
bool isPortNumber(const std::string& port) {
    // At most five digits get as far as strtol, so the value can't exceed 99999 and fits a long;
    // 65536 is then stopped by the range check. Leading zeros pass, as in "00080".
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    const long number = std::strtol(port.c_str(), nullptr, 10);
    return number >= 1 && number <= 65535;
}

// An IPv6 address as the brackets hold it, judged without the resolver:
// a numeric parse only (a zone such as %eth0 included).
bool isIpv6Literal(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return false;
    freeaddrinfo(list);
    return true;
}

// HOST:PORT after the scheme of `whole`: a name or an IPv4 address, or an
// IPv6 address in brackets, and one colon before the port.  Everything is
// judged from the text alone, so that a malformed value is refused before
// the console starts, not at the name lookup.
void parseHostPort(const std::string& whole, const std::string& rest, const char* form, FarEndSetting::Kind kind,
                   FarEndSetting& s) {
    auto refuse = [&](const std::string& why) {
        s.kind = FarEndSetting::Kind::kInvalid;
        s.problem = why;
    };
    const std::string shown = "\"" + visibleText(whole) + "\"";
    std::string host, port;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos)
            return refuse("the IPv6 address in " + shown + " lacks its closing bracket; expected " + form);
        host = rest.substr(1, close - 1);
        if (host.empty() || !isIpv6Literal(host))
            return refuse("the brackets in " + shown + " hold no IPv6 address; expected " + form);
        if (close + 1 >= rest.size() || rest[close + 1] != ':')
            return refuse(std::string("expected ") + form + ", not " + shown);
        port = rest.substr(close + 2);
    } else {
        const std::size_t colon = rest.find(':');
        if (colon == std::string::npos) return refuse(std::string("expected ") + form + ", not " + shown);
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.find_first_of("[]") != std::string::npos)
            return refuse("the host in " + shown + " has a stray bracket; expected " + form);
        if (port.find(':') != std::string::npos)
            return refuse(shown + " has more fields than HOST and PORT; expected " + form +
                          " (an IPv6 HOST in brackets, as in [::1])");
    }
    if (host.empty() || port.empty()) return refuse(std::string("expected ") + form + ", not " + shown);
    if (!isPortNumber(port)) return refuse("the port in " + visibleText(whole) + " is no number from 1 to 65535");
    s.kind = kind;
    s.host = host;
    s.port = port;
}

}  // namespace

FarEndSetting parseFarEndSetting(const char* value) {
    FarEndSetting s;
    if (!value) return s;
    std::string v = value;
    if (v == "display") return s;
    if (v == "null") {
        s.kind = FarEndSetting::Kind::kNull;
    } else if (v == "none") {
        s.kind = FarEndSetting::Kind::kNone;
    } else if (v.rfind("tcp:", 0) == 0) {
        parseHostPort(v, v.substr(4), "tcp:HOST:PORT", FarEndSetting::Kind::kTcp, s);
    } else if (v.rfind("rfc2217://", 0) == 0) {
        parseHostPort(v, v.substr(10), "rfc2217://HOST:PORT", FarEndSetting::Kind::kRfc2217, s);
    } else if (v.rfind('/', 0) == 0) {
        // Any absolute path: besides /dev, the links that udev rules or a
        // pty relay make for a device are as good.
        s.kind = FarEndSetting::Kind::kDevice;
        s.path = v;
    } else {
        s.kind = FarEndSetting::Kind::kInvalid;
        s.problem = "expected display, null, none, tcp:HOST:PORT, rfc2217://HOST:PORT or a device path, not \"" + visibleText(v) + "\"";
    }
    return s;
}

std::string farEndVariable(int com) { return "ZADEVAZAD_COM" + std::to_string(com + 1); }

std::string describeFarEnd(const FarEndSetting& setting) {
    switch (setting.kind) {
        case FarEndSetting::Kind::kDisplay:
            return "the built-in KELVO display emulator";
        case FarEndSetting::Kind::kTcp:
            return "a TCP peer at " + visibleText(setting.host + ":" + setting.port);
        case FarEndSetting::Kind::kRfc2217:
            return "the remote serial port at " + visibleText(setting.host + ":" + setting.port) +
                   " (RFC 2217), at the UART's rate and frame";
        case FarEndSetting::Kind::kDevice:
            return "the serial device " + visibleText(setting.path) + ", at the UART's rate and frame";
        case FarEndSetting::Kind::kNull:
            return "a cable to nothing";
        case FarEndSetting::Kind::kNone:
            return "no UART fitted";
        case FarEndSetting::Kind::kInvalid:
            break;
    }
    return "nothing (the setting is not understood)";
}

}  // namespace sim
