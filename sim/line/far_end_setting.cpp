#include "sim/line/far_end_setting.h"

#include <cstdio>
#include <cstdlib>

#include "sim/line/device_end.h"
#include "sim/line/display_end.h"
#include "sim/line/null_end.h"
#include "sim/line/tcp_end.h"

namespace sim {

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
        std::string rest = v.substr(4);
        size_t colon = rest.rfind(':');
        std::string host = colon == std::string::npos ? "" : rest.substr(0, colon);
        std::string port = colon == std::string::npos ? "" : rest.substr(colon + 1);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        if (host.empty() || port.empty()) {
            s.kind = FarEndSetting::Kind::kInvalid;
            s.problem = "expected tcp:HOST:PORT";
        } else {
            s.kind = FarEndSetting::Kind::kTcp;
            s.host = host;
            s.port = port;
        }
    } else if (v.rfind('/', 0) == 0) {
        // Any absolute path: besides /dev, the links that udev rules or a
        // pty relay make for a device are as good.
        s.kind = FarEndSetting::Kind::kDevice;
        s.path = v;
    } else {
        s.kind = FarEndSetting::Kind::kInvalid;
        s.problem = "expected display, null, none, tcp:HOST:PORT or a device path";
    }
    return s;
}

std::string farEndVariable(int com) { return "ZADEVAZAD_COM" + std::to_string(com + 1); }

std::unique_ptr<LineEnd> makeFarEnd(const std::string& variable, const FarEndSetting& setting) {
    switch (setting.kind) {
        case FarEndSetting::Kind::kNone:
            return nullptr;
        case FarEndSetting::Kind::kNull:
            return std::make_unique<NullEnd>();
        case FarEndSetting::Kind::kTcp:
            return std::make_unique<TcpEnd>(variable, setting.host, setting.port);
        case FarEndSetting::Kind::kDevice:
            return std::make_unique<DeviceEnd>(variable, setting.path);
        case FarEndSetting::Kind::kInvalid:
            std::fprintf(stderr, "%s: %s; the line leads nowhere\n", variable.c_str(), setting.problem.c_str());
            return std::make_unique<NullEnd>();
        case FarEndSetting::Kind::kDisplay:
            break;
    }
    DisplayEndOptions options;
    if (const char* screen = std::getenv("ZADEVAZAD_SCREEN")) options.pngPath = screen;
    options.viewSetting = "ZADEVAZAD_VIEW";
    if (const char* view = std::getenv(options.viewSetting.c_str())) options.viewAddress = view;
    return std::make_unique<DisplayEnd>(options);
}

}  // namespace sim
