#include "sim/setup/ports_from_environment.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "sim/line/far_end_setting.h"
#include "sim/line/trace_log.h"
#include "sim/pc/pc.h"
#include "sim/setup/far_ends.h"

namespace sim {

namespace {

// The line trace that the far ends share, started by the first of them (its
// writer opens the file).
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

void fitPortsFromEnvironment(Pc& pc, bool interactive) {
    auto trace = std::make_shared<LazyTrace>();
    for (int com = 0; com < 4; ++com) {
        std::string variable = farEndVariable(com);
        FarEndSetting setting = parseFarEndSetting(std::getenv(variable.c_str()));
        if (setting.kind == FarEndSetting::Kind::kNone) continue;  // no UART fitted
        std::string port = "COM" + std::to_string(com + 1);
        pc.fitUart(com, [variable, setting, port, trace, interactive]() -> std::unique_ptr<LineEnd> {
            return farEndOnFirstUse(port, variable, setting, trace->get(), interactive);
        });
    }
}

}  // namespace sim
