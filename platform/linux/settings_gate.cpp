#include "platform/linux/settings_gate.h"

#include <unistd.h>

#include <string>

#include "sim/setup/settings_check.h"

namespace plat {

void refuseSettingsNotUnderstood() {
    const sim::SettingsVerdict verdict = sim::checkSettingsOfEnvironment();
    for (const std::string& notice : verdict.notices) {
        const std::string line = "ZADEVAZAD: " + notice + "\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
    }
    if (verdict.errors.empty()) return;
    for (const std::string& error : verdict.errors) {
        const std::string line = error + "\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
    }
    ::_exit(kExitSettingsNotUnderstood);
}

}  // namespace plat
