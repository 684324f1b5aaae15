#include "sim/setup/ports_from_environment.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "sim/line/far_end_setting.h"
#include "sim/line/trace_end.h"
#include "sim/pc/pc.h"

namespace sim {

namespace {

// The line trace that the far ends share, opened by the first of them.
class LazyTrace {
public:
    std::shared_ptr<TraceLog> get() {
        if (!tried_) {
            tried_ = true;
            if (const char* path = std::getenv(kTraceVariable)) log_ = TraceLog::open(kTraceVariable, path);
        }
        return log_;
    }

private:
    bool tried_ = false;
    std::shared_ptr<TraceLog> log_;
};

}  // namespace

void fitPortsFromEnvironment(Pc& pc) {
    auto trace = std::make_shared<LazyTrace>();
    for (int com = 0; com < 4; ++com) {
        std::string variable = farEndVariable(com);
        FarEndSetting setting = parseFarEndSetting(std::getenv(variable.c_str()));
        if (setting.kind == FarEndSetting::Kind::kNone) continue;  // no UART fitted
        std::string port = "COM" + std::to_string(com + 1);
        pc.fitUart(com, [variable, setting, port, trace]() -> std::unique_ptr<LineEnd> {
            std::fprintf(stderr, "%s: %s\n", port.c_str(), describeFarEnd(setting).c_str());
            std::unique_ptr<LineEnd> end = makeFarEnd(variable, setting);
            if (std::shared_ptr<TraceLog> log = trace->get(); end && log)
                end = std::make_unique<TraceEnd>(std::move(end), log, port);
            return end;
        });
    }
}

}  // namespace sim
