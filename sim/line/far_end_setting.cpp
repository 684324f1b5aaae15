#include "sim/line/far_end_setting.h"

#include <cstdlib>

#include "base/visible_text.h"

namespace sim {

namespace {

// Decimal, 1 to 65535: a wider number would wrap in the socket address.
bool isPortNumber(const std::string& port) {
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    const long number = std::strtol(port.c_str(), nullptr, 10);
    return number >= 1 && number <= 65535;
}

// HOST:PORT (an IPv6 host in brackets) after the scheme of `whole`.
void parseHostPort(const std::string& whole, const std::string& rest, const char* form, FarEndSetting::Kind kind,
                   FarEndSetting& s) {
    size_t colon = rest.rfind(':');
    std::string host = colon == std::string::npos ? "" : rest.substr(0, colon);
    std::string port = colon == std::string::npos ? "" : rest.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || port.empty()) {
        s.kind = FarEndSetting::Kind::kInvalid;
        s.problem = std::string("expected ") + form + ", not \"" + visibleText(whole) + "\"";
    } else if (!isPortNumber(port)) {
        s.kind = FarEndSetting::Kind::kInvalid;
        s.problem = "the port in " + visibleText(whole) + " is no number from 1 to 65535";
    } else {
        s.kind = kind;
        s.host = host;
        s.port = port;
    }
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
